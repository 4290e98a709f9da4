/*
 * Serves TLS with OpenSSL on loopback sockets and misbehaves on request, so that clients can be
 * tested against broken peers. Open builds a context from the certificate and key, then binds;
 * each Accept waits for a peer, runs the handshake and hands back a connection that carries
 * plaintext. The handshake faults are played out inside Accept and yield no connection, while a
 * cut record is left to the connection's SendAll. Close may come from another thread: it wakes a
 * waiting Accept through an eventfd.
 */
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "support/tls_listener.h"

#ifndef CORVANE_TLS_TEST_CERTS
#error "CORVANE_TLS_TEST_CERTS names the folder make_tls_certs.sh fills"
#endif

namespace corvane::test {

std::string TlsTestFile(std::string_view name) {
  return std::string(CORVANE_TLS_TEST_CERTS "/") + std::string(name);
}

namespace {

// A peer's first flight, read so that closing afterwards is a close during the handshake.
void ReadHello(int fd) {
  // Closing a socket with unread input makes Linux send a reset, so the hello is taken out first.
  char hello[4096];
  recv(fd, hello, sizeof hello, 0);
}

class ServerConnection final : public port::Connection {
 public:
  ServerConnection(SSL* ssl, int fd, bool cut) : ssl_(ssl), fd_(fd), cut_(cut) {}
  ~ServerConnection() override {
    // Sends close_notify, which tells the client that the stream ended properly; a cut reply must
    // end without it.
    if (!cut_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it.
    close(fd_);
  }

  bool SendAll(std::string_view data) override {
    if (!cut_) {
      size_t written = 0;
      // Partial writes are off by default, so success means that all of data was written.
      return data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &written) == 1;
    }
    // Two whole records into memory, then all of it but the last bytes of the second.
    BIO* memory = BIO_new(BIO_s_mem());
    // The SSL now owns the memory BIO and frees it; reads still come from the socket.
    SSL_set0_wbio(ssl_, memory);
    // For 101 bytes the records carry 50 and 51, and the last 8 bytes of the second record's
    // encrypted form are held back.
    const size_t half = data.size() / 2;
    size_t written = 0;
    SSL_write_ex(ssl_, data.data(), half, &written);
    SSL_write_ex(ssl_, data.data() + half, data.size() - half, &written);
    char* records = nullptr;
    const long size = BIO_get_mem_data(memory, &records);
    const long sent = size > 8 ? size - 8 : 0;
    const bool ok = send(fd_, records, static_cast<size_t>(sent), MSG_NOSIGNAL) == sent;
    shutdown(fd_, SHUT_WR);
    return ok;
  }

  long Receive(char* buffer, size_t size) override {
    size_t read = 0;
    if (SSL_read_ex(ssl_, buffer, size, &read) == 1) return static_cast<long>(read);
    // Only a close_notify counts as the end (0); a stream that just stops is an error (-1). The
    // error queue is read here, so it is cleared only afterwards.
    const bool closed = SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN;
    ERR_clear_error();
    return closed ? 0 : -1;
  }

  void ShutdownSend() override { SSL_shutdown(ssl_); }

 private:
  SSL* ssl_;
  int fd_;
  bool cut_;
};

class OpenSslListener final : public TlsListener {
 public:
  OpenSslListener(SSL_CTX* context, TlsFault fault) : context_(context), fault_(fault) {}
  ~OpenSslListener() override {
    for (int fd : {fds_[0], fds_[1], wake_}) {
      if (fd >= 0) close(fd);
    }
    // Contexts are reference-counted, so connections already handed out keep theirs alive.
    SSL_CTX_free(context_);
  }

  bool Bind() {
    // Nothing reads this eventfd, so after Close it stays readable and later Accepts return null
    // too.
    wake_ = eventfd(0, EFD_CLOEXEC);
    // Port 0 lets the kernel choose; the number is read back so that ::1 can be given the same
    // one.
    fds_[0] = BindTo(AF_INET, 0);
    if (wake_ < 0 || fds_[0] < 0) return false;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fds_[0], reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    fds_[1] = BindTo(AF_INET6, port_);  // -1 on a machine without IPv6: 127.0.0.1 alone
    return true;
  }

  uint16_t port() const override { return port_; }

  std::unique_ptr<port::Connection> Accept() override {
    for (;;) {
      const int fd = NextPeer();
      if (fd < 0) return nullptr;
      if (fault_ == TlsFault::kCloseInHandshake || fault_ == TlsFault::kGarbage) {
        ReadHello(fd);
        if (fault_ == TlsFault::kGarbage) {
          send(fd, kNoTlsAnswer.data(), kNoTlsAnswer.size(), MSG_NOSIGNAL);
        }
        close(fd);
        continue;
      }
      SSL* ssl = SSL_new(context_);
      if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        {
          // Recorded before the connection is returned, so whoever has seen a reply also finds its
          // handshake in Resumed.
          std::lock_guard lock(mutex_);
          resumed_.push_back(SSL_session_reused(ssl) == 1);
        }
        return std::make_unique<ServerConnection>(ssl, fd, fault_ == TlsFault::kCutRecord);
      }
      // A failed handshake is dropped and the wait goes on; stale errors would distort a later
      // SSL_get_error on this thread.
      ERR_clear_error();
      SSL_free(ssl);
      close(fd);
    }
  }

  void Close() override {
    closed_ = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = write(wake_, &one, sizeof one);
  }

  std::vector<bool> Resumed() const override {
    std::lock_guard lock(mutex_);
    return resumed_;
  }

 private:
  static int BindTo(int family, uint16_t port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t size;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    } else {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      size = sizeof *v6;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, SOMAXCONN) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // The next peer on either address; -1 once closed.
  int NextPeer() {
    for (;;) {
      pollfd polls[3] = {{wake_, POLLIN, 0}, {fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
      // Without an IPv6 socket the third entry is left out.
      const nfds_t count = fds_[1] >= 0 ? 3 : 2;
      if (poll(polls, count, -1) < 0 && errno != EINTR) return -1;
      // After an interrupted poll no entry has events, so the loop polls again unless closed_ is
      // set.
      if (closed_ || polls[0].revents) return -1;
      for (nfds_t i = 1; i < count; ++i) {
        if (!(polls[i].revents & POLLIN)) continue;
        const int fd = accept4(polls[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return fd;
      }
    }
  }

  SSL_CTX* context_;
  TlsFault fault_;
  int fds_[2] = {-1, -1};
  int wake_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
  // Guards resumed_, which Accept extends while another thread may be reading it.
  mutable std::mutex mutex_;
  std::vector<bool> resumed_;
};

// The caller owns the result; null when the context, certificate or key fails. "localhost" loads
// localhost.pem and localhost.key.
SSL_CTX* ServerContext(const TlsServing& serving) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) return nullptr;
  if (serving.fault == TlsFault::kTls10Only) {
    // Debian's defaults refuse TLS 1.0 even to a server; level 0 lets it be offered.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
  }
  static const unsigned char kSessionContext[] = "corvane-test";
  // Sessions resume only under a matching id context, here 12 bytes without the terminating NUL.
  SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
  const std::string certificate = TlsTestFile(serving.certificate + ".pem");
  const std::string key = TlsTestFile(serving.certificate + ".key");
  if (SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

}  // namespace

std::unique_ptr<TlsListener> TlsListener::Open(const TlsServing& serving) {
  SSL_CTX* context = ServerContext(serving);
  if (!context) return nullptr;
  auto listener = std::make_unique<OpenSslListener>(context, serving.fault);
  // The listener already owns the context, so its destructor releases it and the sockets when
  // binding fails.
  if (!listener->Bind()) return nullptr;
  return listener;
}

}  // namespace corvane::test
