// The Windows side of platform.h: WinSock and a console control handler.
#include <cstdlib>

#include "platform.h"
#include "port/windows_headers.h"

namespace sandbox {
namespace {

// WinSock is started once for the process and left running until it ends.
bool StartWinSock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

bool WaitFor(SOCKET socket, int milliseconds) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return WSAPoll(&entry, 1, milliseconds) > 0;
}

void NameEnd(SOCKET socket, bool local, std::string* host, int* port) {
  sockaddr_storage address{};
  int length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  int got = local ? getsockname(socket, raw, &length) : getpeername(socket, raw, &length);
  char host_text[NI_MAXHOST], port_text[NI_MAXSERV];
  if (got == 0 && getnameinfo(raw, length, host_text, sizeof host_text, port_text, sizeof port_text,
                              NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    *host = host_text;
    *port = std::atoi(port_text);
  }
}

class WinSocket : public Socket {
 public:
  explicit WinSocket(SOCKET socket) : socket_(socket) {
    NameEnd(socket, true, &local_addr, &local_port);
    NameEnd(socket, false, &remote_addr, &remote_port);
  }
  ~WinSocket() override {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool WaitReadable(int milliseconds) override { return WaitFor(socket_, milliseconds); }
  long Receive(char* buffer, size_t size) override {
    int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    return recv(socket_, buffer, chunk, 0);
  }
  bool SendAll(std::string_view bytes) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(send_limit_ms);
    for (size_t sent = 0; sent < bytes.size();) {
      size_t left = bytes.size() - sent;
      int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      if (send_limit_ms >= 0) {  // each send waits no longer than what is left of the limit
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        const DWORD wait = static_cast<DWORD>(deadline - now);
        setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait),
                   sizeof wait);
      }
      int n = send(socket_, bytes.data() + sent, chunk, 0);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  void Interrupt() override { shutdown(socket_, SD_BOTH); }
  void Reset() override {
    linger abort{1, 0};  // closing with a zero linger sends RST instead of FIN
    setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_;
};

class WinListener : public Listener {
 public:
  WinListener(SOCKET socket, int port) : socket_(socket), port_(port) {}
  ~WinListener() override { closesocket(socket_); }
  std::unique_ptr<Socket> Accept(int milliseconds) override {
    if (!WaitFor(socket_, milliseconds)) return nullptr;
    SOCKET socket = accept(socket_, nullptr, nullptr);
    if (socket == INVALID_SOCKET) return nullptr;
    // Not handed down to programs the sandbox might start.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return std::make_unique<WinSocket>(socket);
  }
  int port() const override { return port_; }
  // A listening socket cannot be shut down; Accept's short waits see the stop instead.
  void Interrupt() override {}

 private:
  SOCKET socket_;
  int port_;
};

}  // namespace

std::unique_ptr<Listener> Listen(const std::string& host, int port) {
  if (!StartWinSock()) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return nullptr;
  std::unique_ptr<Listener> listener;
  for (addrinfo* address = found; address != nullptr && !listener; address = address->ai_next) {
    SOCKET socket = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                               nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) continue;
    // Exclusive: Windows' SO_REUSEADDR would let another program take the port over.
    BOOL yes = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
    if (bind(socket, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0 ||
        listen(socket, SOMAXCONN) != 0) {
      closesocket(socket);
      continue;
    }
    std::string bound_host;
    int bound_port = -1;
    NameEnd(socket, true, &bound_host, &bound_port);
    listener = std::make_unique<WinListener>(socket, bound_port);
  }
  freeaddrinfo(found);
  return listener;
}

// Schannel's server side is not wired up: the Windows sandbox speaks plain http.
std::unique_ptr<TlsServer> LoadTls(const std::string&, const std::string&, std::string* error) {
  *error = "https is not served by the Windows sandbox: leave out --tls-cert and --tls-key";
  return nullptr;
}

namespace {

// The console's handler runs on a thread of its own; it only sets the event.
HANDLE stop_event = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD) {
  SetEvent(stop_event);
  return TRUE;
}

}  // namespace

struct StopSignal::Impl {};

StopSignal::StopSignal() : impl_(std::make_unique<Impl>()) {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignal::~StopSignal() { SetConsoleCtrlHandler(OnConsoleEvent, FALSE); }

void StopSignal::Wait() { WaitForSingleObject(stop_event, INFINITE); }

void StopSignal::Release() { SetEvent(stop_event); }

}  // namespace sandbox
