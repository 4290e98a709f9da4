// The POSIX side of platform.h: BSD sockets and sigwait.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform.h"

namespace sandbox {
namespace {

// True also when the peer has hung up or the descriptor is in error, since poll reports those
// unasked; the read or accept that follows finds out which. A timeout and a failed poll both give
// false.
bool WaitFor(int fd, int milliseconds) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// getnameinfo's numeric host and port of the address that address_of gives for fd.
template <typename AddressOf>
void NameEnd(int fd, AddressOf address_of, std::string* host, int* port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host_text[NI_MAXHOST], port_text[NI_MAXSERV];
  // Host and port are written only if both calls succeed; otherwise a socket's fields keep their
  // defaults, "" and -1.
  if (address_of(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host_text, sizeof host_text,
                  port_text, sizeof port_text, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    *host = host_text;
    *port = std::atoi(port_text);
  }
}

class PosixSocket : public Socket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {
    NameEnd(fd, getsockname, &local_addr, &local_port);
    NameEnd(fd, getpeername, &remote_addr, &remote_port);
  }
  ~PosixSocket() override {
    if (fd_ >= 0) close(fd_);
  }
  bool WaitReadable(int milliseconds) override { return WaitFor(fd_, milliseconds); }
  long Receive(char* buffer, size_t size) override {
    ssize_t n;
    do {
      n = recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
  }
  bool SendAll(std::string_view bytes) override {
    // send may take only part of the bytes, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a vanished peer into an error return instead of a SIGPIPE, which by default ends the
    // process.
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  int fd() const { return fd_; }
  void Interrupt() override { shutdown(fd_, SHUT_RDWR); }
  void Reset() override {
    linger abort{1, 0};  // closing with a zero linger sends RST instead of FIN
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(fd_);
    // Tells the destructor not to close again; by then the number may belong to another
    // connection.
    fd_ = -1;
  }

 private:
  int fd_;
};

class PosixListener : public Listener {
 public:
  PosixListener(int fd, int port) : fd_(fd), port_(port) {}
  ~PosixListener() override { close(fd_); }
  std::unique_ptr<Socket> Accept(int milliseconds) override {
    if (!WaitFor(fd_, milliseconds)) return nullptr;
    // No address is asked for, as PosixSocket looks up both ends itself. SOCK_CLOEXEC keeps the
    // connection out of programs started by exec.
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<PosixSocket>(fd);
  }
  int port() const override { return port_; }
  void Interrupt() override { shutdown(fd_, SHUT_RDWR); }  // wakes poll on Linux

 private:
  int fd_, port_;
};

// A TLS connection over a PosixSocket, by OpenSSL on its descriptor.
class TlsSocket : public Socket {
 public:
  TlsSocket(std::unique_ptr<PosixSocket> plain, SSL* ssl) : plain_(std::move(plain)), ssl_(ssl) {
    local_addr = plain_->local_addr;
    local_port = plain_->local_port;
    remote_addr = plain_->remote_addr;
    remote_port = plain_->remote_port;
  }
  // The body runs before plain_ is destroyed, so the descriptor is still open for close_notify.
  // After a Reset it is already closed and the shutdown is skipped. SSL_free leaves closing the
  // descriptor to plain_.
  ~TlsSocket() override {
    if (!reset_) SSL_shutdown(ssl_);  // close_notify; the peer's is not waited for
    SSL_free(ssl_);
  }
  bool WaitReadable(int milliseconds) override {
    // A TLS record can hold more than one Receive took. The rest sits decrypted inside OpenSSL,
    // where poll cannot see it, so without this test the wait could time out with data at hand.
    return SSL_pending(ssl_) > 0 || plain_->WaitReadable(milliseconds);
  }
  long Receive(char* buffer, size_t size) override {
    int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    int n = SSL_read(ssl_, buffer, chunk);
    if (n > 0) return n;
    // Only the peer's close_notify counts as an orderly end. A TCP connection that ends without
    // one gives -1, as does a read that hits the socket's time limit.
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
  bool SendAll(std::string_view bytes) override {
    for (size_t sent = 0; sent < bytes.size();) {
      size_t left = bytes.size() - sent;
      int n = SSL_write(ssl_, bytes.data() + sent,
                        left > (1u << 30) ? (1 << 30) : static_cast<int>(left));
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  void Reset() override {
    reset_ = true;
    plain_->Reset();
  }
  void Interrupt() override { plain_->Interrupt(); }

 private:
  std::unique_ptr<PosixSocket> plain_;
  SSL* ssl_;
  bool reset_ = false;
};

class OpenSslServer : public TlsServer {
 public:
  // Takes over the context. Each SSL holds its own reference to it, so connections may outlive the
  // server.
  explicit OpenSslServer(SSL_CTX* context) : context_(context) {}
  ~OpenSslServer() override { SSL_CTX_free(context_); }
  std::unique_ptr<Socket> Accept(std::unique_ptr<Socket> plain) override {
    // The cast is unchecked, so plain must come from this file's PosixListener. From here posix
    // owns the connection, and each null return below closes it.
    std::unique_ptr<PosixSocket> posix(static_cast<PosixSocket*>(plain.release()));
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) return nullptr;
    // The handshake waits on the peer for as long as a request may take, no longer.
    timeval limit{kHandshakeSeconds, 0};
    // Both limits stay on the socket after the handshake, so they also bound each wait inside
    // later SSL_read and SSL_write calls.
    setsockopt(posix->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(posix->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (SSL_set_fd(ssl, posix->fd()) != 1 || SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return nullptr;
    }
    return std::make_unique<TlsSocket>(std::move(posix), ssl);
  }

 private:
  static constexpr int kHandshakeSeconds = 5;
  SSL_CTX* context_;
};

}  // namespace

std::unique_ptr<Listener> Listen(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  std::unique_ptr<Listener> listener;
  // Tries the addresses in the resolver's order and stops at the first that binds and listens, so
  // a name with several addresses is served on one of them only.
  for (addrinfo* address = found; address != nullptr && !listener; address = address->ai_next) {
    int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR only, never SO_REUSEPORT: that would let a second sandbox share a busy
    // port and split a session's requests between the two.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, address->ai_addr, address->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      close(fd);
      continue;
    }
    std::string bound_host;
    int bound_port = -1;
    // With port 0 the system chooses the port at bind, so the number is read back from the socket.
    NameEnd(fd, getsockname, &bound_host, &bound_port);
    listener = std::make_unique<PosixListener>(fd, bound_port);
  }
  freeaddrinfo(found);
  return listener;
}

std::unique_ptr<TlsServer> LoadTls(const std::string& cert_path, const std::string& key_path,
                                   std::string* error) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  // The certificate goes in before the key, and the last call confirms that the two match. On
  // success the server owns the context.
  if (context != nullptr && SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) == 1 &&
      SSL_CTX_use_certificate_chain_file(context, cert_path.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(context, key_path.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(context) == 1) {
    return std::make_unique<OpenSslServer>(context);
  }
  ERR_clear_error();
  // SSL_CTX_free ignores null, so this also covers a context that could not be made.
  SSL_CTX_free(context);
  *error = "cannot load " + cert_path + " and " + key_path;
  return nullptr;
}

struct StopSignal::Impl {
  sigset_t signals;
};

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {
  sigemptyset(&impl_->signals);
  sigaddset(&impl_->signals, SIGINT);
  sigaddset(&impl_->signals, SIGTERM);
  // Blocked here, before other threads start, so that every thread inherits the mask and
  // the signals wait for sigwait.
  pthread_sigmask(SIG_BLOCK, &impl_->signals, nullptr);
}

// Defaulted here because unique_ptr can delete an Impl only where the type is complete.
StopSignal::~StopSignal() = default;

void StopSignal::Wait() {
  int signal_number = 0;
  // Either signal ends the wait, and which one came is not passed on. sigwait takes it off the
  // pending set, so a second Wait needs another signal.
  sigwait(&impl_->signals, &signal_number);
}

// A SIGTERM to the process: it stays pending until Wait takes it, so no Release is lost.
void StopSignal::Release() { kill(getpid(), SIGTERM); }

}  // namespace sandbox
