// The loopback listener over WinSock2.
#include <atomic>
#include <vector>

#include "port/port_internal.h"
#include "port/windows_headers.h"
#include "support/listener.h"

namespace corvane::test {
namespace {

class SocketListener final : public Listener {
 public:
  SocketListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~SocketListener() override { Close(); }

  uint16_t port() const override { return port_; }

  std::unique_ptr<port::Connection> Accept() override {
    const SOCKET listening = s_.load();
    if (listening == INVALID_SOCKET) return nullptr;
    const SOCKET s = accept(listening, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    if (s_.load() == INVALID_SOCKET) {  // closed while we were waiting
      closesocket(s);
      return nullptr;
    }
    // Not inherited by a child process a test starts, where it would keep the peer waiting.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return port::internal::AdoptSocket(static_cast<intptr_t>(s));
  }

  // shutdown() does not wake accept() on Windows; closing the socket does.
  void Close() override {
    const SOCKET s = s_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);
  }

 private:
  std::atomic<SOCKET> s_;
  uint16_t port_;
};

class SocketSilentPort final : public SilentPort {
 public:
  SocketSilentPort(SOCKET listening, uint16_t port) : listening_(listening), port_(port) {}
  ~SocketSilentPort() override {
    for (SOCKET s : queued_) closesocket(s);
    closesocket(listening_);
  }
  uint16_t port() const override { return port_; }
  std::vector<SOCKET>& queued() { return queued_; }

 private:
  SOCKET listening_;
  std::vector<SOCKET> queued_;
  uint16_t port_;
};

// Whether a connect to address completes within a moment; the socket is kept in *queued
// when it does.
bool QueueOne(const sockaddr_in& address, std::vector<SOCKET>* queued) {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  timeval moment{0, 500 * 1000};
  if (select(0, nullptr, &writable, nullptr, &moment) != 1) {
    closesocket(s);
    return false;
  }
  queued->push_back(s);
  return true;
}

}  // namespace

std::unique_ptr<SilentPort> OpenSilentPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
  const SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listening == INVALID_SOCKET) return nullptr;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  if (bind(listening, raw, sizeof addr) != 0 || listen(listening, 0) != 0 ||
      getsockname(listening, raw, &len) != 0) {
    closesocket(listening);
    return nullptr;
  }
  auto silent = std::make_unique<SocketSilentPort>(listening, ntohs(addr.sin_port));
  // How many connections the queue holds is the system's choice: fill it, so that the next
  // one gets no answer.
  for (int i = 0; i < 16; ++i) {
    if (!QueueOne(addr, &silent->queued())) {
      return silent->queued().empty() ? nullptr : std::move(silent);
    }
  }
  return nullptr;
}

std::unique_ptr<Listener> ListenLoopback(uint16_t port) {
  // WinSock counts its starts, the library's own apart; a test process never ends this one.
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return nullptr;
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return nullptr;
  // Windows lets a second socket bind over ours unless told otherwise.
  const BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return nullptr;
  }
  try {
    return std::make_unique<SocketListener>(s, ntohs(addr.sin_port));
  } catch (...) {
    closesocket(s);
    return nullptr;
  }
}

}  // namespace corvane::test
