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

// Payments, refunds, used card coupons and members, without a password, key or token.
Json StateView(State& state);

// What the control endpoints reach of a Service.
struct ControlScope {
  FaultTable& faults;
  State& state;
  const LogRing& log;
};

Outcome Control(const RawRequest& request, const ControlScope& scope);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_CONTROL_H
