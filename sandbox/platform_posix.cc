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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform.h"

namespace sandbox {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool WaitFor(int fd, int milliseconds, short events = POLLIN) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The end of a wait of `milliseconds` from now; -1 (none) stays none.
struct Deadline {
  explicit Deadline(int milliseconds)
      : unlimited(milliseconds < 0),
        at(SteadyClock::now() + std::chrono::milliseconds(std::max(milliseconds, 0))) {}
  int Left() const {  // for poll: -1 for ever, 0 when it has passed
    if (unlimited) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - SteadyClock::now());
    return static_cast<int>(std::max<long long>(left.count(), 0));
  }
  bool unlimited;
  SteadyClock::time_point at;
};

// Waits within the deadline for what OpenSSL asked for on fd; false on any other error.
bool WaitForTls(int fd, int ssl_error, const Deadline& deadline) {
  if (ssl_error != SSL_ERROR_WANT_READ && ssl_error != SSL_ERROR_WANT_WRITE) return false;
  const int left = deadline.Left();
  return left != 0 && WaitFor(fd, left, ssl_error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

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
    const Deadline deadline(send_limit_ms);
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const int left = deadline.Left();
        if (left != 0 && WaitFor(fd_, left, POLLOUT)) continue;
      }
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

// A TLS connection over a PosixSocket, by OpenSSL on its descriptor, which is non-blocking:
// a peer that sends a record a byte at a time, or takes a reply that way, holds no call
// past its wait. What a wait finds is decrypted into `taken_` for Receive.
class TlsSocket : public Socket {
 public:
  TlsSocket(std::unique_ptr<PosixSocket> plain, SSL* ssl) : plain_(std::move(plain)), ssl_(ssl) {
    local_addr = plain_->local_addr;
    local_port = plain_->local_port;
    remote_addr = plain_->remote_addr;
    remote_port = plain_->remote_port;
  }
  ~TlsSocket() override {
    if (!reset_) SSL_shutdown(ssl_);  // close_notify; the peer's is not waited for
    SSL_free(ssl_);
  }
  bool WaitReadable(int milliseconds) override {
    if (!taken_.empty() || ended_ <= 0) return true;
    const Deadline deadline(milliseconds);
    for (;;) {
      char buffer[16384];
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        taken_.assign(buffer, static_cast<size_t>(n));
        return true;
      }
      const int error = SSL_get_error(ssl_, n);
      if (WaitForTls(plain_->fd(), error, deadline)) continue;
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
      ERR_clear_error();
      ended_ = error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      return true;
    }
  }
  // After a WaitReadable that found something.
  long Receive(char* buffer, size_t size) override {
    if (taken_.empty() && ended_ > 0 && !WaitReadable(0)) return -1;
    if (taken_.empty()) return ended_;
    const size_t n = std::min(size, taken_.size());
    taken_.copy(buffer, n);
    taken_.erase(0, n);
    return static_cast<long>(n);
  }
  bool SendAll(std::string_view bytes) override {
    const Deadline deadline(send_limit_ms);
    for (size_t sent = 0; sent < bytes.size();) {
      size_t left = bytes.size() - sent;
      // A retry after a wait passes the same bytes, as OpenSSL requires.
      int n = SSL_write(ssl_, bytes.data() + sent,
                        left > (1u << 30) ? (1 << 30) : static_cast<int>(left));
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (!WaitForTls(plain_->fd(), SSL_get_error(ssl_, n), deadline)) {
        ERR_clear_error();
        return false;
      }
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
  std::string taken_;  // decrypted, not yet received
  int ended_ = 1;      // 1 while open; then 0 at the peer's close_notify, -1 on an error
};

class OpenSslServer : public TlsServer {
 public:
  explicit OpenSslServer(SSL_CTX* context) : context_(context) {}
  ~OpenSslServer() override { SSL_CTX_free(context_); }
  std::unique_ptr<Socket> Accept(std::unique_ptr<Socket> plain, int milliseconds) override {
    std::unique_ptr<PosixSocket> posix(static_cast<PosixSocket*>(plain.release()));
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr) return nullptr;
    // The handshake, all of it, within the time a request may take: a peer that sends its
    // hello a byte at a time is cut off like one that sends its head so.
    const Deadline deadline(milliseconds);
    SetNonBlocking(posix->fd());
    bool shaken = SSL_set_fd(ssl, posix->fd()) == 1;
    for (int got; shaken && (got = SSL_accept(ssl)) != 1;) {
      shaken = WaitForTls(posix->fd(), SSL_get_error(ssl, got), deadline);
    }
    if (!shaken) {
      ERR_clear_error();
      SSL_free(ssl);
      return nullptr;
    }
    return std::make_unique<TlsSocket>(std::move(posix), ssl);
  }

 private:
  SSL_CTX* context_;
};

}  // namespace

std::unique_ptr<Listener> Listen(const std::string& host, int port) {
  // OpenSSL writes with write(), which raises SIGPIPE at a peer that has gone: a client
  // that closes before it reads its reply would end the sandbox. The failed write is seen
  // as an error instead. (Plain sockets send with MSG_NOSIGNAL.)
  static const bool ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  std::unique_ptr<Listener> listener;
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
