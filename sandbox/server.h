// The sandbox's HTTP/1.1 server, the same on every platform over platform.h: a blocking
// accept loop and a thread per connection, a request head and its Content-Length (or
// chunked) body, kept-alive connections as the library uses them. Its answers are
// byte for byte those the sandbox has always sent: headers in case-blind order of name,
// "Keep-Alive: timeout=5, max=5" while a connection stays open, and "Connection: close" on
// the fifth request of one, or when the client asks for it.
#ifndef CORVANE_SANDBOX_SERVER_H
#define CORVANE_SANDBOX_SERVER_H

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform.h"
#include "service.h"

namespace sandbox {

class Server {
 public:
  // Plain http; with a certificate and its key (PEM files), https.
  explicit Server(Service& service, const std::string& tls_cert = "",
                  const std::string& tls_key = "");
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
