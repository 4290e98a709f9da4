#include "pay_flow.h"

#include <algorithm>

namespace till {
namespace {

// The texts the library hands out when it does not know what happened
// (docs/integrating.md, "Results that are not final").
constexpr std::string_view kConnectionFailed = "连接失败,请检查网络是否正常。";
constexpr std::string_view kUnreadableReply = "意外未知错误";
// Discovery failed before the payment went out; it may have been the network.
constexpr std::string_view kDiscoveryFailed = "Error:GetCustServiceList_";
// The service's errMsg for a tradeNo it never saw.
constexpr std::string_view kOrderUnknown = "订单不存在";

struct StepCall {
  PayFlow::Step step;
  const char* name;
  ExportReply (PayExports::*call)(const PayOrder&);
};

constexpr StepCall kStepCalls[] = {
    {PayFlow::Step::kRequest, "RequestMicroPay", &PayExports::Request},
    {PayFlow::Step::kQuery, "QueryPayStatus", &PayExports::Query},
    {PayFlow::Step::kRevoke, "RevokePayOrder", &PayExports::Revoke},
};

const StepCall& CallOf(PayFlow::Step step) {
  return *std::find_if(std::begin(kStepCalls), std::end(kStepCalls),
                       [step](const StepCall& c) { return c.step == step; });
}

}  // namespace

Reading ReadReply(const ExportReply& reply) {
  const std::string_view text = reply.outText;
  if (reply.result == 1) return Reading::kPaid;
  if (text == "USERPAYING") return Reading::kPending;
  if (text.empty() || text == kConnectionFailed || text == kUnreadableReply ||
      text.starts_with(kDiscoveryFailed)) {
    return Reading::kUnknown;
  }
  if (text.starts_with(kOrderUnknown)) return Reading::kOrderUnknown;
  return Reading::kFinal;
}

std::string_view VerdictText(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPaid:
      return "paid";
    case Verdict::kNotPaid:
      return "not paid";
    case Verdict::kUnresolved:
      break;
  }
  return "unresolved";
}

PayFlow::PayFlow(const PayTimes& times, State state, double now)
    : times_(times),
      state_(state),
      deadline_(now + times.deadline_seconds),
      next_query_(now),
      revokes_left_(times.revoke_attempts) {}

PayFlow PayFlow::NewSale(const PayTimes& times, double now) {
  return PayFlow(times, State::kRequest, now);
}

PayFlow PayFlow::Resume(const PayTimes& times, double now) {
  return PayFlow(times, State::kPolling, now);
}

PayFlow::Action PayFlow::Next(double now) const {
  switch (state_) {
    case State::kRequest:
      return {Step::kRequest};
    case State::kPolling:
      if (now >= deadline_) return {Step::kRevoke};
      if (now < next_query_) return {Step::kWait, std::min(next_query_, deadline_)};
      return {Step::kQuery};
    case State::kRevoking:
      if (now < next_query_) return {Step::kWait, next_query_};
      return {Step::kRevoke};
    case State::kConfirming:
      if (now < next_query_) return {Step::kWait, next_query_};
      return {Step::kQuery};
    case State::kDone:
      break;
  }
  return {Step::kDone, 0, verdict_};
}

void PayFlow::Record(Step step, Reading reading, double now) {
  const auto finish = [this](Verdict verdict) {
    state_ = State::kDone;
    verdict_ = verdict;
  };
  // Silence while revoking or confirming is retried, a poll's length apart, and a bounded
  // number of times.
  const auto retry = [&](State state) {
    state_ = state;
    next_query_ = now + times_.poll_seconds;
    if (--revokes_left_ <= 0) finish(Verdict::kUnresolved);
  };
  if (step == Step::kRevoke) {
    if (reading == Reading::kUnknown || reading == Reading::kPending)
      return retry(State::kRevoking);
    // Revoked, or never made: not paid. A refusal may mean the payment went through after
    // all (a service refuses to revoke a paid order): one more query says which.
    if (reading != Reading::kFinal) return finish(Verdict::kNotPaid);
    state_ = State::kConfirming;
    next_query_ = now;
    return;
  }
  if (state_ == State::kConfirming) {
    if (reading == Reading::kUnknown) return retry(State::kConfirming);
    return finish(reading == Reading::kPaid ? Verdict::kPaid : Verdict::kNotPaid);
  }
  switch (reading) {
    case Reading::kPaid:
      return finish(Verdict::kPaid);
    case Reading::kPending:
    case Reading::kUnknown:
      state_ = State::kPolling;
      next_query_ = now + times_.poll_seconds;
      return;
    case Reading::kOrderUnknown:
    case Reading::kFinal:
      // A refusal of the request is final at once. After a query, revoke all the same: a
      // request still under way must not complete a sale the till has given up.
      if (step == Step::kRequest) return finish(Verdict::kNotPaid);
      state_ = State::kRevoking;
      next_query_ = now;
      return;
  }
}

Verdict RunFlow(PayFlow flow, const PayOrder& order, PayExports& exports, Clock& clock,
                Journal& journal, const Report& report) {
  for (;;) {
    const PayFlow::Action action = flow.Next(clock.Now());
    if (action.step == PayFlow::Step::kWait) {
      clock.WaitUntil(action.until);
      continue;
    }
    if (action.step == PayFlow::Step::kDone) {
      if (action.verdict != Verdict::kUnresolved && !journal.Close(order.tradeNo, action.verdict)) {
        report("journal: cannot mark " + order.tradeNo + " final");
      }
      return action.verdict;
    }
    const StepCall& call = CallOf(action.step);
    const ExportReply reply = (exports.*call.call)(order);
    report(std::string(call.name) + " " + order.tradeNo + ": result " +
           std::to_string(reply.result) + (reply.outText.empty() ? "" : " " + reply.outText));
    flow.Record(action.step, ReadReply(reply), clock.Now());
  }
}

Outcome ResolveUnfinished(const PayTimes& times, PayExports& exports, Clock& clock,
                          Journal& journal, const Report& report) {
  for (const PayOrder& order : journal.Unfinished()) {
    report("resolving " + order.tradeNo + ", unfinished in the journal");
    const Verdict verdict =
        RunFlow(PayFlow::Resume(times, clock.Now()), order, exports, clock, journal, report);
    report(order.tradeNo + ": " + std::string(VerdictText(verdict)));
    if (verdict == Verdict::kUnresolved) return {verdict, order.tradeNo};
  }
  return {Verdict::kNotPaid, ""};
}

Outcome TakePayment(const PayOrder& order, const PayTimes& times, PayExports& exports, Clock& clock,
                    Journal& journal, const Report& report) {
  if (Outcome earlier = ResolveUnfinished(times, exports, clock, journal, report);
      earlier.verdict == Verdict::kUnresolved) {
    report("not taking " + order.tradeNo + " while " + earlier.trade_no + " is unresolved");
    return earlier;
  }
  if (!journal.Open(order)) {
    report("journal: cannot write " + order.tradeNo + "; nothing was sent");
    return {Verdict::kNotPaid, order.tradeNo};
  }
  return {RunFlow(PayFlow::NewSale(times, clock.Now()), order, exports, clock, journal, report),
          order.tradeNo};
}

}  // namespace till
