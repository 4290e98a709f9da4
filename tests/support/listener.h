// A loopback listener for the test server and the benchmarks' server: the library itself
// only ever connects, so listening lives here, beside the tests, one file per platform.
#ifndef CORVANE_TESTS_SUPPORT_LISTENER_H
#define CORVANE_TESTS_SUPPORT_LISTENER_H

#include <cstdint>
#include <memory>

#include "port/port.h"

namespace corvane::test {

class Listener {
 public:
  virtual ~Listener() = default;
  virtual uint16_t port() const = 0;
  // Blocks until a peer connects; null when the listener was closed or failed.
  virtual std::unique_ptr<port::Connection> Accept() = 0;
  // Makes a blocked Accept return null, and every later one.
  virtual void Close() = 0;
};

// Binds 127.0.0.1:port (0 picks a free one). Null on failure.
std::unique_ptr<Listener> ListenLoopback(uint16_t port = 0);

// A loopback port whose queue one connection of its own fills and that never accepts: a
// connect to it gets no answer, as from a host gone silent, until the object goes.
class SilentPort {
 public:
  virtual ~SilentPort() = default;
  virtual uint16_t port() const = 0;
};
// Null when the system gives no such port.
std::unique_ptr<SilentPort> OpenSilentPort();

}  // namespace corvane::test

#endif
