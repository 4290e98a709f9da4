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

// An HTTP proxy: plain http goes to it as absolute-URI requests, https through a CONNECT
// tunnel in which TLS runs to the service itself (verified against the service's name).
// Bypass: a service host is reached directly when it equals an entry, ignoring case
// ("api.example.com"); an entry that starts with "." names the subdomains of a domain
// (".example.com" takes "a.example.com" and "a.b.example.com", not "example.com"), and never
// an IP address. Hosts are compared as the URL writes them: a name is not resolved to match
// an address entry.
struct ProxySettings {
  std::string host;  // as it is to be resolved: a name or a canonical IP literal
  uint16_t port = 0;
  std::string credentials;          // "user:password", decoded; empty: no Proxy-Authorization
  std::vector<std::string> bypass;  // hosts reached directly, lower case
};

// The time limits hold however a server paces its bytes: connecting must end within
// connect_seconds, the whole exchange within connect_seconds + io_seconds of its start.
// 0: that one has no limit.
struct TransportSettings {
  unsigned connect_seconds = CORVANE_IO_TIMEOUT_SECONDS;  // TCP, proxy tunnel, TLS handshake
  unsigned io_seconds = CORVANE_IO_TIMEOUT_SECONDS;       // the rest of the exchange
  bool require_tls = false;  // refuse every URL that is not https, sending nothing
  std::optional<ProxySettings> proxy;
};

}  // namespace corvane

#endif
