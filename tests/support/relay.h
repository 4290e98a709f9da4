// A loopback TCP relay: a peer that connects to its port is passed through, byte for byte
// both ways, to a server on 127.0.0.1, one peer at a time. It lets a test reach one server
// (one session cache) on two ports.
#ifndef CORVANE_TESTS_SUPPORT_RELAY_H
#define CORVANE_TESTS_SUPPORT_RELAY_H

#include <cstdint>
#include <memory>
#include <thread>

#include "support/listener.h"

namespace corvane::test {

class Relay {
 public:
  explicit Relay(uint16_t server_port);
  // Waits for the peer being passed through, if any, to end.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // 0 when it could not listen.
  uint16_t port() const { return listener_ ? listener_->port() : 0; }

 private:
  void Serve();
  uint16_t server_port_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

}  // namespace corvane::test

#endif
