// One payment taken the safe way, as a state machine over values: it reads each step's kind
// and code (never a text) and says the next step, so nothing waits on a real network or a
// real clock but the driver that wires them in.
#ifndef CORVANE_PAYFLOW_FLOW_H
#define CORVANE_PAYFLOW_FLOW_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payflow/meanings.h"
#include "pipeline/kind.h"

namespace corvane {

// A sale as the journal keeps it. The payment code itself stays out: it is the customer's;
// its keyed hash is enough to tell a repeat of this sale from another sale under its tradeNo.
struct PayOrder {
  std::string tradeNo;
  std::string channel;
  std::string totalFee;   // as the host gave it: what goes on the wire
  int64_t fen = -1;       // the amount in fen (12.5, 12.50 and 12,50 are 1250); -1: no amount
  std::string code_hash;  // the payment code's keyed hash (Journal::CodeHash); empty: not kept
};

// Whether a journal's record `held` is the sale `order`: the same channel, amount (in fen;
// an amount that is none, the same text) and payment code. A record that kept no hash (an
// older journal's) is never the same, as nothing shows it was this sale.
bool SameSale(const PayOrder& held, const PayOrder& order);

// totalFee as fen: "12.5", "12.50" and "12,50" are 1250; nothing when it is no amount.
std::optional<int64_t> FenOf(std::string_view total_fee);

// What one payment operation came to, as values.
struct StepResult {
  Kind kind = Kind::kUnknown;
  std::string code;    // ok: the payStatus (empty for a revoke); refused: "status"; else the cause
  std::string text;    // the service's text, for the host only
  bool sent = true;    // false: nothing of the operation went out (the call guard failed)
  std::string detail;  // for a person
  // The order an ok reply reports, where it carries them: its "totalFee" and "channel".
  // Empty: not carried, so no evidence that the order is another sale's.
  std::string total_fee;
  std::string channel;
};

enum class Verdict { kPaid, kNotPaid, kUnresolved };
// "paid", "not-paid", "unresolved".
std::string_view VerdictWord(Verdict verdict);

struct PayTimes {
  double poll_seconds = 5;
  double deadline_seconds = 60;
  // Revokes tried while none of them settles the order, before giving up unresolved.
  int revoke_attempts = 3;
};

class PayFlow {
 public:
  enum class Step { kRequest, kQuery, kRevoke, kWait, kDone };
  struct Action {
    Step step;
    double until = 0;                        // kWait: the clock time to wait for
    Verdict verdict = Verdict::kUnresolved;  // kDone
    // kDone: the flow's own code when it, not the last step's value, decided the verdict
    // (kTradeNoTaken); empty otherwise.
    std::string_view code;
  };

  // The service's order under this tradeNo is another sale's: not paid, never revoked.
  static constexpr std::string_view kTradeNoTaken = "trade-no-taken";

  // A new sale: starts with the request at `now`. The order's channel and fen tell this
  // sale's order from another one that the service reports under its tradeNo.
  static PayFlow NewSale(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order,
                         double now);
  // An order a journal left unfinished: the request may have gone out, so it starts with a
  // query and never requests again.
  static PayFlow Resume(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order,
                        double now);

  // What to do at `now`.
  Action Next(double now) const;
  // What the step that Next asked for came back with, at `now`.
  void Record(Step step, const StepResult& result, double now);

 private:
  // kConfirming: the query after a refused revoke; kVerifying: the one after an accepted
  // revoke, as a service may accept the revoke of a paid order and leave it paid.
  enum class State { kRequest, kPolling, kRevoking, kConfirming, kVerifying, kDone };
  PayFlow(const PayTimes& times, const PayMeanings& meanings, const PayOrder& order, State state,
          double now);
  void Finish(Verdict verdict, std::string_view code = {});
  // An ok reply that reports an order of another amount or channel than this sale's.
  bool OtherSale(const StepResult& result) const;
  // The order is not settled after a revoke: another revoke a poll later, a bounded number.
  void RetryRevoke(double now);

  PayTimes times_;
  const PayMeanings* meanings_;
  std::string channel_;
  int64_t fen_;
  State state_;
  double deadline_;
  double next_step_ = 0;
  int revokes_left_;
  Verdict verdict_ = Verdict::kUnresolved;
  std::string_view code_;
};

// Time as the flow sees it: the steady clock, a clock that jumps, or one a test steps.
class FlowClock {
 public:
  virtual ~FlowClock() = default;
  virtual double Now() = 0;
  virtual void WaitUntil(double when) = 0;
};

// The three payment operations, with the order, the payment code and the login in hand.
class PayOperations {
 public:
  virtual ~PayOperations() = default;
  virtual StepResult Request(const PayOrder& order) = 0;
  virtual StepResult Query(const PayOrder& order) = 0;
  virtual StepResult Revoke(const PayOrder& order) = 0;
};

// A tradeNo as a journal recorded it.
struct JournalEntry {
  PayOrder order;
  std::optional<Verdict> final;  // the verdict its final record gave; nothing while open
};

// Orders written down before their first request and marked when final, so a crash
// forgets none.
class Journal {
 public:
  virtual ~Journal() = default;
  // On storage before it returns.
  virtual bool Open(const PayOrder& order) = 0;
  virtual bool Close(const std::string& trade_no, Verdict verdict) = 0;
  // Opened and not closed, in the order they were opened.
  virtual std::vector<PayOrder> Unfinished() = 0;
  // What the journal holds of trade_no (its last open record, and its final verdict if
  // any); nothing when this journal never held it.
  virtual std::optional<JournalEntry> Find(const std::string& trade_no) = 0;
  // The payment code's keyed hash under this journal's own key, for PayOrder::code_hash.
  virtual std::string CodeHash(std::string_view auth_code) = 0;
};

// How an order ended, and the step that ended it (kind kUnknown, code empty, nothing sent
// when no step ran).
struct FlowEnd {
  Verdict verdict = Verdict::kUnresolved;
  std::string_view code;  // the flow's own code (PayFlow::Action::code), empty: last's stands
  StepResult last;
  PayFlow::Step last_step = PayFlow::Step::kDone;
};

// Runs the flow to its end; a final verdict closes the order in the journal, an unresolved
// one leaves it open there.
FlowEnd RunFlow(PayFlow flow, const PayOrder& order, PayOperations& operations, FlowClock& clock,
                Journal& journal);

// The operation's name, as the exports call it: "RequestMicroPay", "QueryPayStatus",
// "RevokePayOrder".
std::string_view StepName(PayFlow::Step step);

}  // namespace corvane

#endif
