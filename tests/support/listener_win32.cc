// The loopback listener over WinSock2.
#include <atomic>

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

}  // namespace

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
