// The ways a TLS peer fails a client, as one table that the tests of both TLS backends read:
// the OpenSSL one through its exports (tests/tls_linux_test.cc), the Schannel one at the port
// (tests/tls/port_tls_test.cc, against servers.sh's servers and in-process peers).
#ifndef CORVANE_TESTS_TLS_FAILURE_CASES_H
#define CORVANE_TESTS_TLS_FAILURE_CASES_H

#include <string_view>

namespace corvane::test {

// What the peer does wrong, beyond the certificate it shows.
enum class TlsFault {
  kNone,
  kTls10Only,         // offers TLS 1.0 and nothing newer
  kCloseInHandshake,  // reads the client's hello, then closes
  kGarbage,           // answers the hello with kNoTlsAnswer
  kCutRecord,         // its reply goes out with its last record cut short
};

// What a kGarbage peer answers: an HTTP server's refusal, no TLS at all.
inline constexpr std::string_view kNoTlsAnswer = "HTTP/1.1 400 Bad Request\r\n\r\nno TLS here";

struct TlsFailureCase {
  std::string_view name;
  std::string_view certificate;  // the peer's, as make_tls_certs.sh names it
  std::string_view host;         // what the client connects to and checks the name against
  TlsFault fault;
  // GetLastOutcome's kind and code after an export, and a part of its detail ("" for any);
  // at the port, the code is the NetFailure's cause.
  std::string_view kind;
  std::string_view code;
  std::string_view detail;
};

inline constexpr TlsFailureCase kTlsFailureCases[] = {
    {"Untrusted", "untrusted", "localhost", TlsFault::kNone, "unknown", "tls", ""},
    {"Expired", "expired", "localhost", TlsFault::kNone, "unknown", "tls", ""},
    {"WrongName", "wrong-name", "localhost", TlsFault::kNone, "unknown", "tls", ""},
    {"WrongNameByIp", "wrong-name", "127.0.0.1", TlsFault::kNone, "unknown", "tls", ""},
    // Named in the CN only: for a name, and for an address with a DNS SAN.
    {"CnOnly", "cn-only", "localhost", TlsFault::kNone, "unknown", "tls",
     "names it only in its subject CN"},
    {"IpInTheCnOnly", "name-only", "127.0.0.1", TlsFault::kNone, "unknown", "tls",
     "names it only in its subject CN"},
    {"SelfSigned", "self-signed", "localhost", TlsFault::kNone, "unknown", "tls", ""},
    {"Tls10Only", "localhost", "localhost", TlsFault::kTls10Only, "unknown", "tls", ""},
    {"ClosedInHandshake", "localhost", "localhost", TlsFault::kCloseInHandshake, "unknown",
     "closed", ""},
    {"GarbageForHandshake", "localhost", "localhost", TlsFault::kGarbage, "unknown", "tls", ""},
    {"ReplyCutInRecord", "localhost", "localhost", TlsFault::kCutRecord, "unknown", "closed", ""},
};

}  // namespace corvane::test

#endif
