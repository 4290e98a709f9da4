// The TLS client of a port that has none of its own yet: every https exchange fails as a
// connection that could not be made, and plain http is unaffected.
#include "port/port.h"

namespace corvane::port {

std::unique_ptr<Connection> ConnectTls(const std::string&, uint16_t, unsigned) { return nullptr; }

bool SetExtraTrustedCas(std::string_view) { return false; }

}  // namespace corvane::port
