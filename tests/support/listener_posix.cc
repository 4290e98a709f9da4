// The loopback listener over BSD sockets.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "port/port_internal.h"
#include "support/listener.h"

namespace corvane::test {
namespace {

class SocketListener final : public Listener {
 public:
  SocketListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  // The descriptor is released only here, never in Close: an Accept racing with Close
  // must not end up waiting on a descriptor number that was already handed out again.
  ~SocketListener() override { close(fd_); }

  uint16_t port() const override { return port_; }

  std::unique_ptr<port::Connection> Accept() override {
    for (;;) {
      if (closed_.load()) return nullptr;
      const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        if (closed_.load()) {
          close(fd);
          return nullptr;
        }
        return port::internal::AdoptSocket(fd);
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return nullptr;
    }
  }

  // Shutting a listening socket down wakes a blocked accept() on Linux, which then fails.
  void Close() override {
    if (!closed_.exchange(true)) shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

class SocketSilentPort final : public SilentPort {
 public:
  SocketSilentPort(int listening, int queued, uint16_t port)
      : listening_(listening), queued_(queued), port_(port) {}
  ~SocketSilentPort() override {
    close(queued_);
    close(listening_);
  }
  uint16_t port() const override { return port_; }

 private:
  int listening_, queued_;
  uint16_t port_;
};

}  // namespace

std::unique_ptr<SilentPort> OpenSilentPort() {
  const int listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening < 0) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  // A backlog of 0 holds one connection: the queued one below.
  if (bind(listening, raw, sizeof addr) != 0 || listen(listening, 0) != 0 ||
      getsockname(listening, raw, &len) != 0) {
    close(listening);
    return nullptr;
  }
  const int queued = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (queued < 0 || connect(queued, raw, len) != 0) {
    if (queued >= 0) close(queued);
    close(listening);
    return nullptr;
  }
  return std::make_unique<SocketSilentPort>(listening, queued, ntohs(addr.sin_port));
}

std::unique_ptr<Listener> ListenLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // restarted test servers
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<SocketListener>(fd, ntohs(addr.sin_port));
  } catch (...) {
    close(fd);
    return nullptr;
  }
}

}  // namespace corvane::test
