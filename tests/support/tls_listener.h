// A loopback TLS listener over OpenSSL (Linux only), for the TLS tests and the https
// benchmark: what it accepts is a Connection carrying the plaintext, so the test server and
// the benchmarks' server serve https unchanged. It listens on 127.0.0.1 and on ::1 (where
// the machine has it) at the same port, since "localhost" may resolve to either first.
#ifndef CORVANE_TESTS_SUPPORT_TLS_LISTENER_H
#define CORVANE_TESTS_SUPPORT_TLS_LISTENER_H

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/listener.h"
#include "tls/failure_cases.h"

namespace corvane::test {

struct TlsServing {
  std::string certificate = "localhost";  // a name made by make_tls_certs.sh
  TlsFault fault = TlsFault::kNone;       // kCutRecord: every reply, in two records
};

// A file that make_tls_certs.sh made for this build.
std::string TlsTestFile(std::string_view name);

class TlsListener : public Listener {
 public:
  // Null when the certificate cannot be loaded or nothing can be bound.
  static std::unique_ptr<TlsListener> Open(const TlsServing& serving);
  // One entry per completed handshake, in order: whether it resumed a session.
  virtual std::vector<bool> Resumed() const = 0;
};

}  // namespace corvane::test

#endif
