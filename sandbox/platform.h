// What the sandbox needs of its operating system: a listening TCP socket, the connections it
// accepts, and the signal to stop. platform_posix.cc and platform_win32.cc each implement it
// all; CMake compiles the one of the build's port.
#ifndef CORVANE_SANDBOX_PLATFORM_H
#define CORVANE_SANDBOX_PLATFORM_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace sandbox {

// One accepted connection. Its addresses are numeric, as getnameinfo writes them.
class Socket {
 public:
  virtual ~Socket() = default;  // closes it
  // Waits at most `milliseconds` for bytes (or the end) to read; false when none came.
  virtual bool WaitReadable(int milliseconds) = 0;
  // > 0 bytes read, 0 the peer's orderly end, < 0 an error.
  virtual long Receive(char* buffer, size_t size) = 0;
  // Everything or false; a peer gone raises no signal. A peer that takes the bytes too slowly
  // fails it after send_limit_ms.
  virtual bool SendAll(std::string_view bytes) = 0;
  // Closes at once with a TCP reset instead of an orderly end.
  virtual void Reset() = 0;
  // Shuts both ways from another thread: a wait under way on it ends at once.
  virtual void Interrupt() = 0;

  std::string local_addr, remote_addr;
  int local_port = -1, remote_port = -1;
  int send_limit_ms = -1;  // how long one SendAll may take; -1: no limit
};

class Listener {
 public:
  virtual ~Listener() = default;  // closes it
  // Waits at most `milliseconds` for a connection; null when none came or on an error.
  virtual std::unique_ptr<Socket> Accept(int milliseconds) = 0;
  virtual int port() const = 0;
  // From another thread: an Accept under way ends soon, and later ones find nothing.
  virtual void Interrupt() = 0;
};

// Listens on host (a numeric address or a name) and port; port 0 picks a free one. The
// address is not shared: a second sandbox on a busy port fails here. Null when it cannot.
// From the first call on, a peer gone never raises a signal in the process (POSIX's
// SIGPIPE, which OpenSSL's writes would raise).
std::unique_ptr<Listener> Listen(const std::string& host, int port);

// https: a certificate and its key, and the handshakes made with them.
class TlsServer {
 public:
  virtual ~TlsServer() = default;
  // The TLS connection over an accepted one, after a handshake done within `milliseconds`;
  // null when it failed or took longer.
  virtual std::unique_ptr<Socket> Accept(std::unique_ptr<Socket> plain, int milliseconds) = 0;
};

// Loads the certificate (a PEM chain) and its key (PEM). Null, with *error saying why, when
// they cannot be loaded or this platform serves no https.
std::unique_ptr<TlsServer> LoadTls(const std::string& cert_path, const std::string& key_path,
                                   std::string* error);

// Ctrl+C or SIGTERM (a console's close on Windows), taken by a thread that waits for it
// rather than by a handler. Made before any other thread starts.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  void Wait();     // until the signal comes or Release is called
  void Release();  // ends a Wait under way or to come
 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_PLATFORM_H
