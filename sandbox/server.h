// The sandbox's HTTP/1.1 server, the same on every platform over platform.h: a blocking
// accept loop and a thread per connection, a request head and its Content-Length (or
// chunked) body, kept-alive connections as the library uses them. Its answers are
// byte for byte those the sandbox has always sent: headers in case-blind order of name,
// "Keep-Alive: timeout=5, max=5" while a connection stays open, and "Connection: close" on
// the fifth request of one, or when the client asks for it.
//
// Run as a network service it holds what any number of clients can take: ServerLimits.
#ifndef CORVANE_SANDBOX_SERVER_H
#define CORVANE_SANDBOX_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform.h"
#include "service.h"

namespace sandbox {

// What the clients together can hold of the server. A request in memory is at most a head
// of kMostHeadBytes and a body of kMostBodyBytes, so the requests under way hold at most
// `connections` times that, whatever the number of clients.
struct ServerLimits {
  // Connections served at once. At the limit nothing more is accepted: further
  // connections wait in the system's listen backlog until one ends.
  int connections = 64;
  // How long a connection waits for the first byte of a request (Keep-Alive's timeout,
  // rounded up to whole seconds).
  std::chrono::milliseconds idle{5000};
  // A request's head and body must come whole within this of its first byte, an https
  // handshake within this of the connection, and each answer must be taken by the client
  // within this; else the connection closes (with 408 when part of a request came).
  std::chrono::milliseconds request{10000};
  // Starts a connection's thread; a test puts one that fails in its place.
  std::function<void(std::function<void()>)> start_thread;
};

// The longest request head, its request line and headers through the empty line: a longer
// one is refused with 400.
inline constexpr size_t kMostHeadBytes = size_t{64} << 10;

class Server {
 public:
  // Plain http; with a certificate and its key (PEM files), https.
  explicit Server(Service& service, const std::string& tls_cert = "",
                  const std::string& tls_key = "", ServerLimits limits = {});
  // False when the certificate or key could not be loaded; error() says why.
  bool valid() const { return tls_cert_.empty() || tls_ != nullptr; }
  const std::string& error() const { return error_; }
  ~Server();
  // Port 0 picks a free one. Returns the bound port, or -1.
  int Bind(const std::string& host, int port);
  void Run();  // serves until Stop, then waits for the connections under way to end
  void Stop();

 private:
  void Converse(std::unique_ptr<Socket> socket);

  Service& service_;
  ServerLimits limits_;
  std::string tls_cert_, error_;
  std::unique_ptr<TlsServer> tls_;
  std::unique_ptr<Listener> listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  int conversations_ = 0;
  std::set<Socket*> open_;  // the connections under way, interrupted by Stop
};

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_SERVER_H
