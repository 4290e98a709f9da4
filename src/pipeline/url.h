// The part of a URL that the transport needs: http, or https (the same request inside TLS).
#ifndef CORVANE_PIPELINE_URL_H
#define CORVANE_PIPELINE_URL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct HttpUrl {
  bool tls = false;  // the https scheme
  std::string host;  // as it is to be resolved: brackets of an IPv6 literal removed
  uint16_t port = 80;
  std::string host_header;  // host, plus ":port" when the port is not the scheme's default
  std::string target;       // path and query, starting with "/"
};

// Nothing for a scheme other than http and https, a missing host, a bad port, or a space or control
// character anywhere (those could smuggle header lines into the request). '#' and what
// follows are dropped; a backslash counts as '/'.
//
// The host is read one way only (ClassifyHost, util/host_name.h): a DNS name (ASCII letters,
// digits, '-' and '_' in labels of 1-63 characters joined by single dots, no trailing dot,
// no number for its last label), a dotted quad of four decimal octets without leading zeros,
// or an IPv6 literal in brackets without a zone. Anything else is no URL, so nothing is
// sent: "127.0.0.010", "0x7f.0.0.1", "127.1" and "2130706433" are numbers that resolvers
// read differently, and a URL naming one would reach another address than it shows.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

// host:port as a request line and a Host line name it: an IPv6 literal in brackets.
std::string Authority(const std::string& host, uint16_t port);

// url as a text may show it (an error's detail, a refusal the host may log): what stands
// between "://" (or the text's start) and the last '@' of the whole text becomes "***".
// The last '@' anywhere, not the last one in the authority as a parser finds it: a password
// holding an unencoded '/', '?', '#' or '\' ends that authority early, and would show in
// clear. A text without an '@' comes back as it is.
std::string WithoutCredentials(std::string_view url);

}  // namespace corvane

#endif
