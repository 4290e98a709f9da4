#include "payflow/flow.h"

#include <algorithm>

#include "util/bytes.h"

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
  // Up to 15 digits of yuan keep fen far inside int64_t.
  if (yuan.empty() || yuan.size() > 15 || !AllDigits(yuan) || cents.size() > 2 ||
      !AllDigits(cents) || (point != std::string_view::npos && cents.empty())) {
    return std::nullopt;
  }
  int64_t fen = 0;
  for (char c : yuan) fen = fen * 10 + (c - '0');
  fen *= 100;
  if (!cents.empty()) fen += (cents[0] - '0') * 10 + (cents.size() == 2 ? cents[1] - '0' : 0);
  return fen;
}

bool SameSale(const PayOrder& held, const PayOrder& order) {
  // An amount that is no number of fen ("0.010", which the service declines) is the same
  // only as the very same text.
  const bool same_amount =
      held.fen >= 0 ? held.fen == order.fen
                    : order.fen < 0 && !held.totalFee.empty() && held.totalFee == order.totalFee;
  return held.channel == order.channel && same_amount && !held.code_hash.empty() &&
         held.code_hash == order.code_hash;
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

PayFlow::PayFlow(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order,
                 State state, double now)
    : times_(times),
      meanings_(&meanings),
      channel_(order.channel),
      // An order an older journal kept without its fen: its amount text says it.
      fen_(order.fen >= 0 ? order.fen : FenOf(order.totalFee).value_or(-1)),
      state_(state),
      deadline_(now + times.deadline_seconds),
      next_step_(now),
      revokes_left_(times.revoke_attempts) {}

PayFlow PayFlow::NewSale(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order,
                         double now) {
  return PayFlow(times, meanings, order, State::kRequest, now);
}

PayFlow PayFlow::Resume(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order,
                        double now) {
  return PayFlow(times, meanings, order, State::kPolling, now);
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
    case State::kVerifying:
      if (now < next_step_) return {Step::kWait, next_step_};
      return {Step::kQuery};
    case State::kDone:
      break;
  }
  return {Step::kDone, 0, verdict_, code_};
}

void PayFlow::Finish(Verdict verdict, std::string_view code) {
  state_ = State::kDone;
  verdict_ = verdict;
  code_ = code;
}

void PayFlow::RetryRevoke(double now) {
  state_ = State::kRevoking;
  next_step_ = now + times_.poll_seconds;
  if (--revokes_left_ <= 0) Finish(Verdict::kUnresolved);
}

bool PayFlow::OtherSale(const StepResult& result) const {
  if (!result.channel.empty() && result.channel != channel_) return true;
  const std::optional<int64_t> fen = FenOf(result.total_fee);
  return fen && fen_ >= 0 && *fen != fen_;
}

// Only the service's own answers are evidence: an accepted revoke, a payStatus, or a
// "status" code whose meaning the build names. Silence, an answer without a payStatus and
// a refusal the flow does not know (an expired login, a busy service) say nothing either way.
void PayFlow::Record(Step step, const StepResult& result, double now) {
  const PayMeanings& m = *meanings_;
  const bool ok = result.sent && result.kind == Kind::kOk;
  const bool refused = result.sent && result.kind == Kind::kRefused;
  // The service reports another sale's order under this tradeNo (another till's, or an
  // earlier sale's): it is no payment of this sale, and not this sale's to revoke.
  if (ok && OtherSale(result)) return Finish(Verdict::kNotPaid, kTradeNoTaken);
  switch (step) {
    case Step::kRequest:
      // A request that never went out (the call guard failed) or that the service declined
      // has charged nothing.
      if (!result.sent || (refused && m.Declined(result.code))) return Finish(Verdict::kNotPaid);
      // Another order holds the tradeNo, and it is not this sale's: a new sale's request goes
      // out only under a tradeNo its journal never sent for any sale, this one included.
      // Nothing was charged, and that order is never queried or revoked as this one.
      if (refused && m.TradeNoTaken(result.code)) {
        return Finish(Verdict::kNotPaid, kTradeNoTaken);
      }
      if (ok && m.Paid(result.code)) return Finish(Verdict::kPaid);
      break;
    case Step::kQuery:
      if (ok && m.Paid(result.code)) return Finish(Verdict::kPaid);
      if (ok && m.NotPaid(result.code)) return Finish(Verdict::kNotPaid);
      // After an accepted revoke only a final state says how it ended; the service that has
      // no such order charged nothing.
      if (state_ == State::kVerifying) {
        return Finish(refused && m.OrderUnknown(result.code) ? Verdict::kNotPaid
                                                             : Verdict::kUnresolved);
      }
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
      // No such order: not charged.
      if (refused && m.OrderUnknown(result.code)) return Finish(Verdict::kNotPaid);
      // Accepted: a service may accept the revoke of a paid order and leave it paid, so one
      // query says how it ended. Refused: the payment may have gone through meanwhile; one
      // more query says which.
      if (ok || refused) {
        state_ = ok ? State::kVerifying : State::kConfirming;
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
        end.code = action.code;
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
