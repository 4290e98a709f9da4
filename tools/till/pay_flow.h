// One payment taken the safe way, as a state machine: it reads what each export came back
// with and says the next step, so nothing waits on a real network or a real clock but the
// driver that wires them in.
#ifndef CORVANE_TILL_PAY_FLOW_H
#define CORVANE_TILL_PAY_FLOW_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace till {

// A sale as the journal keeps it. The payment code stays out: it is the customer's and
// a resolve needs only the order's number and channel.
struct PayOrder {
  std::string tradeNo;
  std::string channel;
  std::string totalFee;
};

// What the library's payment exports return: the low byte of the result and outText
// (empty when the call left it alone).
struct ExportReply {
  int result = 0;
  std::string outText;
};

// How the flow reads a reply.
enum class Reading {
  kPaid,          // result 1: "Success"
  kPending,       // "USERPAYING": the customer is still confirming
  kUnknown,       // connection failure or unreadable reply: it may or may not have happened
  kOrderUnknown,  // the service never saw the tradeNo
  kFinal,         // any other answer of the service: a refusal or a payStatus not "Success"
};
Reading ReadReply(const ExportReply& reply);

enum class Verdict { kPaid, kNotPaid, kUnresolved };
// "paid", "not paid", "unresolved".
std::string_view VerdictText(Verdict verdict);

struct PayTimes {
  double poll_seconds = 5;
  double deadline_seconds = 60;
  // Revokes tried while each one meets a connection failure, before giving up unresolved.
  int revoke_attempts = 3;
};

class PayFlow {
 public:
  enum class Step { kRequest, kQuery, kRevoke, kWait, kDone };
  struct Action {
    Step step;
    double until = 0;                        // kWait: the clock time to wait for
    Verdict verdict = Verdict::kUnresolved;  // kDone
  };

  // A new sale: starts with RequestMicroPay at `now`.
  static PayFlow NewSale(const PayTimes& times, double now);
  // An order a journal left unfinished: the request may have gone out, so it starts with a
  // query and never requests again.
  static PayFlow Resume(const PayTimes& times, double now);

  // What to do at `now`.
  Action Next(double now) const;
  // What the step that Next asked for came back with, read at `now`.
  void Record(Step step, Reading reading, double now);

 private:
  enum class State { kRequest, kPolling, kRevoking, kConfirming, kDone };
  PayFlow(const PayTimes& times, State state, double now);

  PayTimes times_;
  State state_;
  double deadline_;
  double next_query_ = 0;
  int revokes_left_;
  Verdict verdict_ = Verdict::kUnresolved;
};

// Time as the flow sees it; the tests step it by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double Now() = 0;
  virtual void WaitUntil(double when) = 0;
};

// The three payment exports, with the order and login already in hand.
class PayExports {
 public:
  virtual ~PayExports() = default;
  virtual ExportReply Request(const PayOrder& order) = 0;
  virtual ExportReply Query(const PayOrder& order) = 0;
  virtual ExportReply Revoke(const PayOrder& order) = 0;
};

// Orders written down before their first request and marked when final, so a crash
// forgets none.
class Journal {
 public:
  virtual ~Journal() = default;
  // Written through to storage before it returns.
  virtual bool Open(const PayOrder& order) = 0;
  virtual bool Close(const std::string& trade_no, Verdict verdict) = 0;
  // Opened and not closed, in the order they were opened.
  virtual std::vector<PayOrder> Unfinished() = 0;
};

// Where each step is told (the till prints it).
using Report = std::function<void(const std::string& line)>;

// How a sale ended, and the order the verdict is about (an earlier one left unresolved
// when it kept the new sale from being taken).
struct Outcome {
  Verdict verdict;
  std::string trade_no;
};

// Runs the flow to its end against real or scripted exports; an order that ends
// unresolved stays open in the journal.
Verdict RunFlow(PayFlow flow, const PayOrder& order, PayExports& exports, Clock& clock,
                Journal& journal, const Report& report);
// Resolves every unfinished order of the journal (query, then revoke). Stops at the first
// that stays unresolved, and then no new sale should be taken.
Outcome ResolveUnfinished(const PayTimes& times, PayExports& exports, Clock& clock,
                          Journal& journal, const Report& report);
// A new sale: resolves the journal first, opens the order, then takes it.
Outcome TakePayment(const PayOrder& order, const PayTimes& times, PayExports& exports, Clock& clock,
                    Journal& journal, const Report& report);

}  // namespace till

#endif
