// How exchanges reach the service: time limits, the proxy, whether plain http is allowed.
// The build settings give the defaults; a settings file may change them at load.
#ifndef CORVANE_PIPELINE_TRANSPORT_H
#define CORVANE_PIPELINE_TRANSPORT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#ifndef CORVANE_IO_TIMEOUT_SECONDS
#error "CORVANE_IO_TIMEOUT_SECONDS is a build setting"
#endif

namespace corvane {

// An HTTP proxy: plain http goes to it as absolute-URI requests, https through CONNECT.
struct ProxySettings {
  std::string host;  // as it is to be resolved: a name or a canonical IP literal
  uint16_t port = 0;
  std::string credentials;          // "user:password", decoded; empty: no Proxy-Authorization
  std::vector<std::string> bypass;  // hosts reached directly, lower case
};

struct TransportSettings {
  unsigned connect_seconds = CORVANE_IO_TIMEOUT_SECONDS;  // bound on making the connection
  unsigned io_seconds = CORVANE_IO_TIMEOUT_SECONDS;       // bound on the exchange after it
  bool require_tls = false;  // refuse every URL that is not https, sending nothing
  std::optional<ProxySettings> proxy;
};

}  // namespace corvane

#endif
