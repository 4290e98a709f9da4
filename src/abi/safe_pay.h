// TakeMicroPay and ResolvePendingPays: the payment flow (payflow/) driven by the primary
// client's payment operations, one step at a time under the export lock, and waiting
// between steps without it.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_SAFE_PAY_H
#define CORVANE_CUSTOMPLATFORMTODLL_SAFE_PAY_H

#include "corvane.h"

namespace corvane {

// The export bodies; they never throw.
CorvaneBool TakeMicroPayBody(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn authCode,
                             CorvaneIn totalFee, CorvaneIn subject, CorvaneIn operatorText,
                             CorvaneIn gateParams, CorvaneIn loginData, CorvaneIn journalFile,
                             unsigned int pollSeconds, unsigned int deadlineSeconds,
                             CorvaneOut verdictOut, CorvaneOut outText) noexcept;
CorvaneBool ResolvePendingPaysBody(CorvaneIn journalFile, CorvaneIn loginData,
                                   CorvaneOut outText) noexcept;

// Set to "jump" in the environment (CORVANE_FLOW_CLOCK=jump), the flow's waits take no
// time and its clock jumps instead: for end-to-end tests of a shipped library.
inline constexpr char kFlowClockVariable[] = "CORVANE_FLOW_CLOCK";

}  // namespace corvane

#endif
