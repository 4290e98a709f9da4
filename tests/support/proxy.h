// A loopback HTTP proxy for tests, on the listener of the platform at hand: it tunnels
// CONNECT (bytes both ways, untouched) and forwards absolute-URI requests to their origin,
// one client at a time, and records everything it saw so a test can tell what it could read.
#ifndef CORVANE_TESTS_SUPPORT_PROXY_H
#define CORVANE_TESTS_SUPPORT_PROXY_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/listener.h"

namespace corvane::test {

struct ProxyOptions {
  // The Proxy-Authorization value every request must carry ("Basic ..."); empty: none.
  // Anything else is answered 407.
  std::string authorization;
  bool drop_tunnel = false;  // answers CONNECT with 200, then closes at once
};

// One client's visit.
struct ProxyVisit {
  std::string head;  // the request line and headers the client sent the proxy
  std::string request_line;
  std::string authorization;  // its Proxy-Authorization value; empty when there was none
  int answered = 0;           // the status the proxy gave itself (200 for a tunnel, 407, 502), or
                              // 0 when the origin answered
  std::string to_origin;      // what passed on from the client, after the head
  std::string from_origin;    // what came back
};

class TestProxy {
 public:
  explicit TestProxy(ProxyOptions options = {});
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  // 0 when it could not listen.
  uint16_t port() const { return listener_ ? listener_->port() : 0; }
  // The visits so far, once the one in progress (if any) has ended: a client that has its
  // answer may have closed before the proxy saw the end of both sides.
  std::vector<ProxyVisit> Visits() const;

 private:
  void Serve();
  void Visit(port::Connection& client);
  ProxyOptions options_;
  std::unique_ptr<Listener> listener_;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  bool busy_ = false;
  std::vector<ProxyVisit> visits_;
  std::thread thread_;
};

}  // namespace corvane::test

#endif
