#include "payflow/flow.h"

#include <algorithm>

namespace corvane {

std::string_view VerdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPaid:
      return "paid";
    case Verdict::kNotPaid:
      return "not-paid";
    case Verdict::kUnresolved:
      break;
  }
  return "unresolved";
}

std::optional<int64_t> FenOf(std::string_view total_fee) {
  const size_t point = total_fee.find_first_of(".,");
  const std::string_view yuan = total_fee.substr(0, point);
  const std::string_view cents =
      point == std::string_view::npos ? std::string_view() : total_fee.substr(point + 1);
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Up to 15 digits of yuan keep fen far inside int64_t.
  if (yuan.empty() || yuan.size() > 15 || !digits(yuan) || cents.size() > 2 || !digits(cents) ||
      (point != std::string_view::npos && cents.empty())) {
    return std::nullopt;
  }
  int64_t fen = 0;
  for (char c : yuan) fen = fen * 10 + (c - '0');
  fen *= 100;
  if (!cents.empty()) fen += (cents[0] - '0') * 10 + (cents.size() == 2 ? cents[1] - '0' : 0);
  return fen;
}

std::string_view StepName(PayFlow::Step step) {
  switch (step) {
    case PayFlow::Step::kRequest:
      return "RequestMicroPay";
    case PayFlow::Step::kQuery:
      return "QueryPayStatus";
    case PayFlow::Step::kRevoke:
      return "RevokePayOrder";
    default:
      break;
  }
  return "";
}

PayFlow::PayFlow(const PayTimes& times, const PayMeanings& meanings, State state, double now)
    : times_(times),
      meanings_(&meanings),
      state_(state),
      deadline_(now + times.deadline_seconds),
      next_step_(now),
      revokes_left_(times.revoke_attempts) {}

PayFlow PayFlow::NewSale(const PayTimes& times, const PayMeanings& meanings, double now) {
  return PayFlow(times, meanings, State::kRequest, now);
}

PayFlow PayFlow::Resume(const PayTimes& times, const PayMeanings& meanings, double now) {
  return PayFlow(times, meanings, State::kPolling, now);
}

PayFlow::Action PayFlow::Next(double now) const {
  switch (state_) {
    case State::kRequest:
      return {Step::kRequest};
    case State::kPolling:
      if (now >= deadline_) return {Step::kRevoke};
      if (now < next_step_) return {Step::kWait, std::min(next_step_, deadline_)};
      return {Step::kQuery};
    case State::kRevoking:
      if (now < next_step_) return {Step::kWait, next_step_};
      return {Step::kRevoke};
    case State::kConfirming:
      if (now < next_step_) return {Step::kWait, next_step_};
      return {Step::kQuery};
    case State::kDone:
      break;
  }
  return {Step::kDone, 0, verdict_};
}

void PayFlow::Finish(Verdict verdict) {
  state_ = State::kDone;
  verdict_ = verdict;
}

void PayFlow::RetryRevoke(double now) {
  state_ = State::kRevoking;
  next_step_ = now + times_.poll_seconds;
  if (--revokes_left_ <= 0) Finish(Verdict::kUnresolved);
}

// Only the service's own answers are evidence: an accepted revoke, a payStatus, or a
// "status" code whose meaning the build names. Silence, an answer without a payStatus and
// a refusal the flow does not know (an expired login, a busy service) say nothing either way.
void PayFlow::Record(Step step, const StepResult& result, double now) {
  const PayMeanings& m = *meanings_;
  const bool ok = result.sent && result.kind == Kind::kOk;
  const bool refused = result.sent && result.kind == Kind::kRefused;
  switch (step) {
    case Step::kRequest:
      // A request that never went out (the call guard failed) or that the service declined
      // has charged nothing.
      if (!result.sent || (refused && m.Declined(result.code))) return Finish(Verdict::kNotPaid);
      if (ok && m.Paid(result.code)) return Finish(Verdict::kPaid);
      break;
    case Step::kQuery:
      if (ok && m.Paid(result.code)) return Finish(Verdict::kPaid);
      if (ok && m.NotPaid(result.code)) return Finish(Verdict::kNotPaid);
      // Asked after a refused revoke: no final state yet, so revoke again a poll later.
      if (state_ == State::kConfirming) return RetryRevoke(now);
      // The service has no such order, but a request may still be under way: revoke it, so
      // that it cannot complete a sale given up.
      if (refused && m.OrderUnknown(result.code)) {
        state_ = State::kRevoking;
        next_step_ = now;
        return;
      }
      break;
    case Step::kRevoke:
      // Accepted (the service reverses even a paid order), or no such order: not charged.
      if (ok || (refused && m.OrderUnknown(result.code))) return Finish(Verdict::kNotPaid);
      // Refused: the payment may have gone through meanwhile; one more query says which.
      if (refused) {
        state_ = State::kConfirming;
        next_step_ = now;
        return;
      }
      return RetryRevoke(now);
    default:
      return;
  }
  // Pending, or no evidence either way: query again a poll later, up to the deadline.
  state_ = State::kPolling;
  next_step_ = now + times_.poll_seconds;
}

FlowEnd RunFlow(PayFlow flow, const PayOrder& order, PayOperations& operations, FlowClock& clock,
                Journal& journal) {
  FlowEnd end;
  for (;;) {
    const PayFlow::Action action = flow.Next(clock.Now());
    switch (action.step) {
      case PayFlow::Step::kWait:
        clock.WaitUntil(action.until);
        continue;
      case PayFlow::Step::kDone:
        end.verdict = action.verdict;
        // A close that fails leaves the order open: a later resolve asks again, harmlessly.
        if (end.verdict != Verdict::kUnresolved) journal.Close(order.tradeNo, end.verdict);
        return end;
      case PayFlow::Step::kRequest:
        end.last = operations.Request(order);
        break;
      case PayFlow::Step::kQuery:
        end.last = operations.Query(order);
        break;
      case PayFlow::Step::kRevoke:
        end.last = operations.Revoke(order);
        break;
    }
    end.last_step = action.step;
    flow.Record(action.step, end.last, clock.Now());
  }
}

}  // namespace corvane
