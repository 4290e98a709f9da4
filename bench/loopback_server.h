// The smallest server a benchmark needs: one fixed reply to every request, no recording,
// so that the server's own cost is the same whoever the client is.
#ifndef CORVANE_BENCH_LOOPBACK_SERVER_H
#define CORVANE_BENCH_LOOPBACK_SERVER_H

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "port/port.h"
#include "support/listener.h"

namespace corvane::bench {

class LoopbackServer {
 public:
  // Plain http on 127.0.0.1.
  explicit LoopbackServer(std::string reply);
  // Through listener (a TLS one), its URLs beginning with origin ("https://127.0.0.1").
  LoopbackServer(std::string reply, std::unique_ptr<test::Listener> listener, std::string origin);
  ~LoopbackServer();
  std::string Url(const std::string& path) const;
  uint16_t port() const { return listener_->port(); }
  // The first request read, byte for byte.
  std::string FirstRequest() const;

 private:
  void Serve();
  std::string reply_;
  std::unique_ptr<test::Listener> listener_;
  std::string origin_;
  mutable std::mutex mutex_;
  std::string first_request_;
  std::thread thread_;
};

}  // namespace corvane::bench

#endif
