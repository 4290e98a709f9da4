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
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

}  // namespace corvane

#endif
