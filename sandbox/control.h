// The sandbox's own endpoints under /_sandbox/, for tests and for someone watching: the
// fault switches, a view of the world, the latest log lines and the console page that shows
// them. Only loopback peers reach them, and a request that
// changes anything must also carry "X-Sandbox-Control: 1", which no cross-site form can send.
#ifndef CORVANE_SANDBOX_CONTROL_H
#define CORVANE_SANDBOX_CONTROL_H

#include <string_view>

#include "faults.h"
#include "service.h"
#include "state.h"

namespace sandbox {

bool IsControlPath(std::string_view path);
// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8, in numeric form.
bool IsLoopback(std::string_view address);
// A Host header naming this machine's loopback: a loopback address or localhost, with or
// without a port, or none (an HTTP/1.0 client). A page of another site whose name was made
// to resolve to 127.0.0.1 still sends its own name, so it cannot read or switch the sandbox
// as a page of the same origin.
bool IsLoopbackHost(std::string_view host);
// A Host header naming this sandbox for its service paths: a loopback address, localhost
// or listen_host (any numeric address when that is a wildcard, 0.0.0.0 or ::), with the
// sandbox's `port`; without a port it means default_port, the scheme's. No Host is an
// HTTP/1.0 client's, and passes. Either refuses a name or address that the library's
// ClassifyHost refuses ("127.0.0.010:8810").
bool IsSandboxHost(std::string_view host, std::string_view listen_host, int port, int default_port);

// Payments, refunds, used card coupons and members, without a password, key or token.
Json StateView(State& state);

// What the control endpoints reach of a Service.
struct ControlScope {
  FaultTable& faults;
  State& state;
  const LogRing& log;
};

ServedReply Control(const RawRequest& request, const ControlScope& scope);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_CONTROL_H
