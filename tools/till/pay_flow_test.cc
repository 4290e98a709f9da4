// The payment flow against scripted export outcomes and a clock stepped by hand.
#include "pay_flow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "pay_journal.h"

namespace till {
namespace {

using Step = PayFlow::Step;

// The reply constants below carry result 0 for a refusal and for a lost connection alike, so the
// text alone tells ReadReply which one it is. A changed character here would turn kUnknown into
// kFinal.
const std::string kNoNetwork = "连接失败,请检查网络是否正常。";
const std::string kUnreadable = "意外未知错误";
const ExportReply kSuccess{1, ""};
const ExportReply kUserPaying{0, "USERPAYING"};
const ExportReply kLost{0, kNoNetwork};

// One export call the script expects: which, for which order, at what time, and its reply.
struct Expected {
  // The order number defaults to kOrder's, so only a script with a second order has to name it.
  Step step;
  double at;
  ExportReply reply;
  std::string trade_no = "T1";
};

// Time starts at 0 and moves only when the flow waits, so the times in a script count from the
// start of the run.
class FakeClock final : public Clock {
 public:
  double Now() override { return now_; }
  void WaitUntil(double when) override {
    // On failure ASSERT_GT returns before the assignment, so a wait for 5 at time 5 or later is
    // reported and time never runs backwards.
    ASSERT_GT(when, now_) << "a wait that does not move the clock";
    now_ = when;
  }

 private:
  double now_ = 0;
};

// Plays the script and fails on any call it did not expect; a step marked `crash` throws
// after the call was made, as a till that dies before the reply.
class ScriptedExports final : public PayExports {
 public:
  // The script is copied but the clock is kept by reference: it must be the one handed to the
  // flow, or the times checked in Play mean nothing.
  ScriptedExports(std::vector<Expected> script, Clock& clock)
      : script_(script.begin(), script.end()), clock_(clock) {}
  ExportReply Request(const PayOrder& o) override { return Play(Step::kRequest, o); }
  ExportReply Query(const PayOrder& o) override { return Play(Step::kQuery, o); }
  ExportReply Revoke(const PayOrder& o) override { return Play(Step::kRevoke, o); }
  // Play catches calls too many or out of order; calls that were never made show only here, so a
  // test has to ask at its end.
  bool Finished() const { return script_.empty(); }
  bool crash_on_request = false;

 private:
  ExportReply Play(Step step, const PayOrder& order) {
    // There is no reply left to give, and a made-up one could keep the flow calling, so the
    // exception ends the run.
    if (script_.empty()) throw std::logic_error("a call after the script's end");
    Expected next = script_.front();
    script_.pop_front();
    // EXPECT rather than ASSERT: a mismatch is recorded and the scripted reply still goes back,
    // which lets the rest of the script be compared too.
    EXPECT_EQ(static_cast<int>(step), static_cast<int>(next.step));
    EXPECT_EQ(order.tradeNo, next.trade_no);
    EXPECT_DOUBLE_EQ(clock_.Now(), next.at);
    // The entry is already taken off the script here, so the request counts as sent while its
    // reply is lost.
    if (step == Step::kRequest && crash_on_request) throw std::runtime_error("crash");
    return next.reply;
  }

  std::deque<Expected> script_;
  Clock& clock_;
};

// Lives as long as the test keeps it, so one journal can serve two runs and stand for the file
// that outlasts a restart.
class MemoryJournal final : public Journal {
 public:
  bool Open(const PayOrder& order) override {
    open_.push_back(order);
    return true;
  }
  bool Close(const std::string& trade_no, Verdict verdict) override {
    std::erase_if(open_, [&](const PayOrder& o) { return o.tradeNo == trade_no; });
    // Each closing is kept as text such as "T1 paid", in order, so a test sees a wrong verdict, a
    // wrong order or a second closing.
    closed.push_back(trade_no + " " + std::string(VerdictText(verdict)));
    return true;
  }
  std::vector<PayOrder> Unfinished() override { return open_; }
  std::vector<std::string> closed;

 private:
  std::vector<PayOrder> open_;
};

const PayOrder kOrder{"T1", "WXPAY", "0.01"};
const PayTimes kTimes{5, 60, 3};

// Both ends are included: from 5 to 55 gives eleven queries. Whole numbers of this size add
// exactly in a double, so the last one is not lost to rounding.
std::vector<Expected> QueriesEvery5s(double from, double to, ExportReply reply) {
  std::vector<Expected> calls;
  for (double t = from; t <= to; t += 5) calls.push_back({Step::kQuery, t, reply});
  return calls;
}

// The first list is taken by value and grown, which leaves a shared list such as
// kSilentUntilTwoRevokes unchanged for the next case.
std::vector<Expected> Join(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With a poll of 5 and a deadline of 10: nothing but connection failures, up to the
// third revoke.
const std::vector<Expected> kSilentUntilTwoRevokes = {{Step::kRequest, 0, kLost},
                                                      {Step::kQuery, 5, kLost},
                                                      {Step::kRevoke, 10, kLost},
                                                      {Step::kRevoke, 15, kLost}};

struct Case {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  PayTimes times;
  std::vector<Expected> script;
  Verdict verdict;
};

// Built from the constants above, so it must stay below them. With a poll of 25 and a deadline of
// 60, queries fall at 25 and 50, and the wait for 75 is cut to a revoke at 60. An order the
// service does not know, or a final answer that is not paid, is revoked at once, without waiting
// for the deadline. A refused revoke decides nothing by itself: a query at the same time gives the
// verdict.
const Case kCases[] = {
    {"pays_at_once", kTimes, {{Step::kRequest, 0, kSuccess}}, Verdict::kPaid},
    {"pays_after_one_query",
     kTimes,
     {{Step::kRequest, 0, kUserPaying}, {Step::kQuery, 5, kSuccess}},
     Verdict::kPaid},
    {"never_confirms_revoked_at_the_deadline", kTimes,
     Join(Join({{Step::kRequest, 0, kUserPaying}}, QueriesEvery5s(5, 55, kUserPaying)),
          {{Step::kRevoke, 60, kSuccess}}),
     Verdict::kNotPaid},
    {"deadline_between_polls",
     {25, 60, 3},
     {{Step::kRequest, 0, kUserPaying},
      {Step::kQuery, 25, kUserPaying},
      {Step::kQuery, 50, kUserPaying},
      {Step::kRevoke, 60, kSuccess}},
     Verdict::kNotPaid},
    {"refused_final_at_once",
     kTimes,
     {{Step::kRequest, 0, {0, "付款码已失效"}}},
     Verdict::kNotPaid},
    {"connection_failure_then_query",
     kTimes,
     {{Step::kRequest, 0, kLost}, {Step::kQuery, 5, kLost}, {Step::kQuery, 10, kSuccess}},
     Verdict::kPaid},
    {"unreadable_reply_then_query",
     kTimes,
     {{Step::kRequest, 0, {0, kUnreadable}}, {Step::kQuery, 5, kSuccess}},
     Verdict::kPaid},
    {"discovery_failure_then_query",
     kTimes,
     {{Step::kRequest, 0, {0, "Error:GetCustServiceList_timeout"}}, {Step::kQuery, 5, kSuccess}},
     Verdict::kPaid},
    {"lost_request_unknown_to_the_service_revoked",
     kTimes,
     {{Step::kRequest, 0, kLost},
      {Step::kQuery, 5, {0, "订单不存在:tradeNo 'T1'"}},
      {Step::kRevoke, 5, {0, "订单不存在:tradeNo 'T1'"}}},
     Verdict::kNotPaid},
    {"query_answers_revoked_revoked_again",
     kTimes,
     {{Step::kRequest, 0, kUserPaying},
      {Step::kQuery, 5, {0, "Revoked"}},
      {Step::kRevoke, 5, kSuccess}},
     Verdict::kNotPaid},
    {"revoke_retried_on_connection_failure",
     {5, 10, 3},
     Join(kSilentUntilTwoRevokes, {{Step::kRevoke, 20, kSuccess}}),
     Verdict::kNotPaid},
    {"revoke_gives_up_unresolved",
     {5, 10, 3},
     Join(kSilentUntilTwoRevokes, {{Step::kRevoke, 20, kLost}}),
     Verdict::kUnresolved},
    {"revoke_refused_then_confirmed_not_paid", kTimes,
     Join(Join({{Step::kRequest, 0, kLost}}, QueriesEvery5s(5, 55, kLost)),
          {{Step::kRevoke, 60, {0, "订单已退款,不能撤销"}}, {Step::kQuery, 60, {0, "Refund"}}}),
     Verdict::kNotPaid},
    // A service that will not revoke a payment that went through meanwhile: it is paid.
    {"revoke_refused_then_confirmed_paid", kTimes,
     Join(Join({{Step::kRequest, 0, kUserPaying}}, QueriesEvery5s(5, 55, kUserPaying)),
          {{Step::kRevoke, 60, {0, "订单已支付,不能撤销"}}, {Step::kQuery, 60, kSuccess}}),
     Verdict::kPaid},
};

class PayFlowTable : public testing::TestWithParam<Case> {};

TEST_P(PayFlowTable, EndsAsScripted) {
  const Case& c = GetParam();
  FakeClock clock;
  ScriptedExports exports(c.script, clock);
  MemoryJournal journal;
  std::vector<std::string> lines;
  // The journal is empty, so resolving it makes no call and the script's first entry is this
  // sale's own request at 0.
  const Outcome outcome = TakePayment(kOrder, c.times, exports, clock, journal,
                                      [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(outcome.verdict, c.verdict);
  EXPECT_EQ(outcome.trade_no, "T1");
  EXPECT_TRUE(exports.Finished()) << "calls the script expected were not made";
  // One report for each export call; waits are not reported.
  EXPECT_EQ(lines.size(), c.script.size());
  // Final verdicts close the order; an unresolved one stays for the next start.
  if (c.verdict == Verdict::kUnresolved) {
    EXPECT_TRUE(journal.closed.empty());
    ASSERT_EQ(journal.Unfinished().size(), 1u);
  } else {
    // Comparing the whole list also catches an order closed twice.
    EXPECT_EQ(journal.closed,
              std::vector<std::string>{"T1 " + std::string(VerdictText(c.verdict))});
    EXPECT_TRUE(journal.Unfinished().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Payments, PayFlowTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lower-case "userpaying" must read as final, which pins the match to exact case, and an empty
// text with result 0 must stay unknown rather than count as a refusal.
TEST(PayFlow, ReadsTheLibrarysTexts) {
  const struct {
    ExportReply reply;
    Reading reading;
  } cases[] = {
      {kSuccess, Reading::kPaid},
      {kUserPaying, Reading::kPending},
      {kLost, Reading::kUnknown},
      {{0, kUnreadable}, Reading::kUnknown},
      {{0, ""}, Reading::kUnknown},
      {{0, "订单不存在:tradeNo 'X'"}, Reading::kOrderUnknown},
      {{0, "付款码已失效"}, Reading::kFinal},
      {{0, "Revoked"}, Reading::kFinal},
      {{0, "userpaying"}, Reading::kFinal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadReply(c.reply), c.reading) << c.reply.outText;
  }
}

// The till died after sending the request: the order is open in the journal, and the next
// start queries it before it takes a new sale, and never requests it again.
TEST(PayFlow, CrashBetweenRequestAndReplyIsResolvedOnTheNextStart) {
  // Declared outside the block because it has to survive the crash, while the clock and exports of
  // the first run do not.
  MemoryJournal journal;
  {
    FakeClock clock;
    ScriptedExports exports({{Step::kRequest, 0, kSuccess}}, clock);
    exports.crash_on_request = true;
    EXPECT_THROW(TakePayment(kOrder, kTimes, exports, clock, journal, [](const std::string&) {}),
                 std::runtime_error);
  }
  // The request never returned, so finding the order here proves it was opened before the call.
  ASSERT_EQ(journal.Unfinished().size(), 1u);
  FakeClock clock;
  // The query for T1 comes at 0 with no wait before it; being paid, it lets T2 be requested at the
  // same time 0 and polled at 5.
  ScriptedExports exports({{Step::kQuery, 0, kSuccess},
                           {Step::kRequest, 0, kUserPaying, "T2"},
                           {Step::kQuery, 5, kSuccess, "T2"}},
                          clock);
  const Outcome outcome = TakePayment({"T2", "WXPAY", "1.00"}, kTimes, exports, clock, journal,
                                      [](const std::string&) {});
  EXPECT_EQ(outcome.verdict, Verdict::kPaid);
  EXPECT_EQ(outcome.trade_no, "T2");
  EXPECT_TRUE(exports.Finished());
  EXPECT_EQ(journal.closed, (std::vector<std::string>{"T1 paid", "T2 paid"}));
}

// An earlier order that cannot be resolved keeps the new sale from being requested.
TEST(PayFlow, UnresolvedEarlierOrderBlocksTheNewSale) {
  MemoryJournal journal;
  journal.Open(kOrder);
  FakeClock clock;
  // Poll and deadline are both 5: the query at 0 is lost, the deadline falls at 5, and three
  // revokes go out at 5, 10 and 15. No entry names T2, so a request for it would fail the test.
  ScriptedExports exports({{Step::kQuery, 0, kLost},
                           {Step::kRevoke, 5, kLost},
                           {Step::kRevoke, 10, kLost},
                           {Step::kRevoke, 15, kLost}},
                          clock);
  const Outcome outcome = TakePayment({"T2", "WXPAY", "1.00"}, {5, 5, 3}, exports, clock, journal,
                                      [](const std::string&) {});
  EXPECT_EQ(outcome.verdict, Verdict::kUnresolved);
  EXPECT_EQ(outcome.trade_no, "T1");
  EXPECT_TRUE(exports.Finished());
  // A single entry shows that T2 was not even opened in the journal.
  ASSERT_EQ(journal.Unfinished().size(), 1u);
  EXPECT_EQ(journal.Unfinished()[0].tradeNo, "T1");
}

TEST(FileJournal, KeepsWhatIsUnfinishedAcrossReopening) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "corvane_pay_journal_test.journal").string();
  // The journal only appends, so lines left by an aborted run would show up as orders here.
  std::remove(path.c_str());
  {
    FileJournal journal(path);
    ASSERT_TRUE(journal.Open({"A1", "WXPAY", "0.01"}));
    ASSERT_TRUE(journal.Open({"A2", "WXPAY", "12.50"}));
    ASSERT_TRUE(journal.Open({"A3", "WXPAY", "3.00"}));
    // The orders before and after A2 are closed, so A2 can remain only if closings are matched by
    // number, not by position.
    ASSERT_TRUE(journal.Close("A1", Verdict::kPaid));
    ASSERT_TRUE(journal.Close("A3", Verdict::kNotPaid));
  }
  // A line a crash cut short, without its newline, counts for nothing.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  std::fputs("final\tA2", file);
  std::fclose(file);
  // A new object on the same path has nothing but the file to go by.
  FileJournal reopened(path);
  const std::vector<PayOrder> open = reopened.Unfinished();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].tradeNo, "A2");
  EXPECT_EQ(open[0].channel, "WXPAY");
  EXPECT_EQ(open[0].totalFee, "12.50");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace till
