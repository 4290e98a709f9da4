// A clock for the payment flow whose waits take no time: it jumps to the time waited for.
#ifndef CORVANE_TESTS_SUPPORT_FLOW_CLOCK_H
#define CORVANE_TESTS_SUPPORT_FLOW_CLOCK_H

#include "payflow/flow.h"

namespace corvane::test {

class JumpClock final : public FlowClock {
 public:
  double Now() override { return now_; }
  void WaitUntil(double when) override { now_ = when; }

 private:
  double now_ = 0;
};

}  // namespace corvane::test

#endif
