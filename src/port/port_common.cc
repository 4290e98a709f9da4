// The parts of the port that need no operating system.
#include <utility>

#include "port/port.h"
#include "port/port_internal.h"

namespace corvane::port {

uint32_t RandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Values below 2^32 mod bound would make the low results likelier; draw again instead.
  const uint32_t reject_below = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    uint32_t r = 0;
    if (!internal::OsRandom(&r, sizeof r)) return 0;
    if (r >= reject_below) return r % bound;
  }
}

std::unique_ptr<Connection> ConnectTls(const std::string& host, uint16_t port, Deadline deadline,
                                       NetFailure* failure) {
  std::unique_ptr<Connection> plain = Connect(host, port, deadline, failure);
  if (!plain) return nullptr;
  return StartTls(std::move(plain), host, port, failure);
}

}  // namespace corvane::port
