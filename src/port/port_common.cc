// The parts of the port that need no operating system.
#include <utility>

#include "port/port.h"
#include "port/port_internal.h"
#include "util/bytes.h"
#include "util/host_name.h"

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

size_t internal::Utf8CutLength(std::string_view utf8, size_t max_bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t kept = 0;
  bool ok = true;
  while (kept < utf8.size()) {
    const size_t step = Utf8Step(p + kept, utf8.size() - kept, &ok);
    if (kept + step > max_bytes) break;
    kept += step;
  }
  return kept;
}

std::string internal::RefusedHostText(const std::string& host) {
  return "cannot resolve " + host +
         ": not a DNS name, a dotted quad of decimal octets nor an IPv6 address";
}

std::string internal::MisnamedText(const std::string& host,
                                   const std::vector<std::string>& subject_cns) {
  IpAddress ip;
  const HostForm form = ClassifyHost(host, &ip);
  for (const std::string& cn : subject_cns) {
    IpAddress cn_ip;
    const bool names_host = form == HostForm::kName
                                ? CertificateNameMatches(cn, host)
                                : ClassifyHost(cn, &cn_ip) == form && cn_ip.bytes == ip.bytes;
    if (names_host) {
      return "the certificate of " + host +
             " names it only in its subject CN, not in a subject alternative name";
    }
  }
  return "the certificate of " + host + " does not verify: it names another " +
         (form == HostForm::kName ? "host" : "address");
}

std::unique_ptr<Connection> ConnectTls(const std::string& host, uint16_t port, Deadline deadline,
                                       NetFailure* failure) {
  std::unique_ptr<Connection> plain = Connect(host, port, deadline, failure);
  if (!plain) return nullptr;
  return StartTls(std::move(plain), host, port, failure);
}

}  // namespace corvane::port
