// The payment flow as a table of scripted steps whose results are values, on a clock
// stepped by hand; and the journal file it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "payflow/flow.h"
#include "payflow/journal.h"
#include "payflow/meanings.h"
#include "support/file_bytes.h"

namespace corvane {
namespace {

using Step = PayFlow::Step;

// The sandbox's meanings, which are also the build's defaults.
const PayMeanings kMeanings{{"Success", "Refund"},
                            {"Revoked"},
                            {"2001", "2002", "3001", "3002", "3007", "3009", "3011"},
                            {"3003"},
                            {"3004"}};

StepResult Ok(std::string pay_status = "") { return {Kind::kOk, pay_status, pay_status}; }
// An ok reply that reports its order's amount (and channel, when given).
StepResult OrderOf(std::string pay_status, std::string total_fee, std::string channel = "") {
  StepResult result = Ok(pay_status);
  result.total_fee = std::move(total_fee);
  result.channel = std::move(channel);
  return result;
}
StepResult Refused(std::string status) { return {Kind::kRefused, status, "errMsg " + status}; }
// No readable answer: the operation may or may not have been carried out.
StepResult Lost(std::string cause = "closed") {
  return {Kind::kUnknown, cause, "连接失败,请检查网络是否正常。"};
}
// The call guard's discovery failed: nothing of the operation went out.
StepResult NotSent() { return {Kind::kUnknown, "connect", "Error:GetCustServiceList_", false}; }

// One step the script expects: which, for which order, at what time, and its result.
struct Expected {
  Step step;
  double at;
  StepResult result;
  std::string trade_no = "T1";
};

class FakeClock final : public FlowClock {
 public:
  double Now() override { return now_; }
  void WaitUntil(double when) override {
    ASSERT_GT(when, now_) << "a wait that does not move the clock";
    now_ = when;
  }

 private:
  double now_ = 0;
};

// Plays the script and fails on any step it did not expect; crash_on_request throws once the
// request was made, as a till that dies before the reply.
class ScriptedOperations final : public PayOperations {
 public:
  ScriptedOperations(std::vector<Expected> script, FlowClock& clock)
      : script_(script.begin(), script.end()), clock_(clock) {}
  StepResult Request(const PayOrder& o) override { return Play(Step::kRequest, o); }
  StepResult Query(const PayOrder& o) override { return Play(Step::kQuery, o); }
  StepResult Revoke(const PayOrder& o) override { return Play(Step::kRevoke, o); }
  bool Finished() const { return script_.empty(); }
  bool crash_on_request = false;

 private:
  StepResult Play(Step step, const PayOrder& order) {
    if (script_.empty()) throw std::logic_error("a step after the script's end");
    Expected next = script_.front();
    script_.pop_front();
    EXPECT_EQ(StepName(step), StepName(next.step)) << "at " << clock_.Now();
    EXPECT_EQ(order.tradeNo, next.trade_no);
    EXPECT_DOUBLE_EQ(clock_.Now(), next.at) << StepName(step);
    if (step == Step::kRequest && crash_on_request) throw std::runtime_error("crash");
    return next.result;
  }

  std::deque<Expected> script_;
  FlowClock& clock_;
};

// Keeps every tradeNo's last open record and its final verdict, as a journal file does.
class MemoryJournal final : public Journal {
 public:
  bool Open(const PayOrder& order) override {
    std::erase_if(entries_,
                  [&](const JournalEntry& e) { return e.order.tradeNo == order.tradeNo; });
    entries_.push_back({order, std::nullopt});
    return true;
  }
  bool Close(const std::string& trade_no, Verdict verdict) override {
    for (JournalEntry& entry : entries_) {
      if (entry.order.tradeNo == trade_no) entry.final = verdict;
    }
    closed.push_back(trade_no + " " + std::string(VerdictWord(verdict)));
    return true;
  }
  std::vector<PayOrder> Unfinished() override {
    std::vector<PayOrder> open;
    for (const JournalEntry& entry : entries_) {
      if (!entry.final) open.push_back(entry.order);
    }
    return open;
  }
  std::optional<JournalEntry> Find(const std::string& trade_no) override {
    for (const JournalEntry& entry : entries_) {
      if (entry.order.tradeNo == trade_no) return entry;
    }
    return std::nullopt;
  }
  std::string CodeHash(std::string_view auth_code) override {
    return "hash:" + std::string(auth_code);
  }
  std::vector<std::string> closed;

 private:
  std::vector<JournalEntry> entries_;
};

const PayOrder kOrder{"T1", "WXPAY", "0.01", 1, "hash:130000000000000001"};
const PayTimes kTimes{5, 60, 3};
// A poll of 5 and a deadline of 10: the revokes come at 10, 15 and 20.
const PayTimes kShort{5, 10, 3};

std::vector<Expected> QueriesEvery5s(double from, double to, const StepResult& result) {
  std::vector<Expected> steps;
  for (double t = from; t <= to; t += 5) steps.push_back({Step::kQuery, t, result});
  return steps;
}

std::vector<Expected> Join(std::vector<Expected> a, const std::vector<Expected>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With kShort: the same refusal for the query and for every revoke and the query after it.
std::vector<Expected> RefusedThroughout(const StepResult& request, const StepResult& refusal) {
  return {{Step::kRequest, 0, request}, {Step::kQuery, 5, refusal},   {Step::kRevoke, 10, refusal},
          {Step::kQuery, 10, refusal},  {Step::kRevoke, 15, refusal}, {Step::kQuery, 15, refusal},
          {Step::kRevoke, 20, refusal}, {Step::kQuery, 20, refusal}};
}

const std::vector<Expected> kSilentUntilTwoRevokes = {{Step::kRequest, 0, Lost()},
                                                      {Step::kQuery, 5, Lost("timeout")},
                                                      {Step::kRevoke, 10, Lost()},
                                                      {Step::kRevoke, 15, Lost("connect")}};

struct Case {
  const char* name;
  PayTimes times;
  std::vector<Expected> script;
  Verdict verdict;
  std::string_view code = {};  // the flow's own code, when it decided (trade-no-taken)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr std::string_view kTaken = PayFlow::kTradeNoTaken;

const Case kCases[] = {
    {"pays_at_once", kTimes, {{Step::kRequest, 0, Ok("Success")}}, Verdict::kPaid},
    {"pays_after_one_query",
     kTimes,
     {{Step::kRequest, 0, Ok("USERPAYING")}, {Step::kQuery, 5, Ok("Success")}},
     Verdict::kPaid},
    {"partly_refunded_is_paid",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, Ok("Refund")}},
     Verdict::kPaid},
    {"never_confirms_revoked_at_the_deadline", kTimes,
     Join(Join({{Step::kRequest, 0, Ok("USERPAYING")}}, QueriesEvery5s(5, 55, Ok("USERPAYING"))),
          {{Step::kRevoke, 60, Ok()}, {Step::kQuery, 60, Ok("Revoked")}}),
     Verdict::kNotPaid},
    {"deadline_between_polls",
     {25, 60, 3},
     {{Step::kRequest, 0, Ok("USERPAYING")},
      {Step::kQuery, 25, Ok("USERPAYING")},
      {Step::kQuery, 50, Ok("USERPAYING")},
      {Step::kRevoke, 60, Ok()},
      {Step::kQuery, 60, Ok("Revoked")}},
     Verdict::kNotPaid},
    {"declined_at_once", kTimes, {{Step::kRequest, 0, Refused("3001")}}, Verdict::kNotPaid},
    {"request_never_sent_is_not_paid", kTimes, {{Step::kRequest, 0, NotSent()}}, Verdict::kNotPaid},
    // Another order holds the tradeNo (3004): this request charged nothing, and that order,
    // paid or not, is never queried or revoked as this sale's.
    {"trade_no_taken_is_not_paid_and_left_alone",
     kTimes,
     {{Step::kRequest, 0, Refused("3004")}},
     Verdict::kNotPaid,
     kTaken},
    // An order of another amount or channel under this tradeNo is another sale's: found by a
    // query after a lost reply (say a tradeNo-taken refusal lost on the way), or reported by
    // the request's own reply.
    {"lost_reply_then_another_amount_paid",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, OrderOf("Success", "25.00")}},
     Verdict::kNotPaid,
     kTaken},
    {"lost_reply_then_another_amount_pending",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, OrderOf("USERPAYING", "0.02")}},
     Verdict::kNotPaid,
     kTaken},
    {"query_reports_another_channel",
     kTimes,
     {{Step::kRequest, 0, Ok("USERPAYING")},
      {Step::kQuery, 5, OrderOf("Success", "0.01", "ALIPAY")}},
     Verdict::kNotPaid,
     kTaken},
    {"request_reply_reports_another_amount",
     kTimes,
     {{Step::kRequest, 0, OrderOf("Success", "0,50")}},
     Verdict::kNotPaid,
     kTaken},
    // This sale's amount however written, and this channel: its own order.
    {"query_reports_this_sale_paid",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, OrderOf("Success", "0.01", "WXPAY")}},
     Verdict::kPaid},
    {"amount_the_flow_cannot_read_is_no_evidence",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, OrderOf("Success", "1 fen")}},
     Verdict::kPaid},
    {"unknown_refusal_of_the_request_then_paid",
     kTimes,
     {{Step::kRequest, 0, Refused("9999")}, {Step::kQuery, 5, Ok("Success")}},
     Verdict::kPaid},
    {"connection_failure_then_query",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, Lost()}, {Step::kQuery, 10, Ok("Success")}},
     Verdict::kPaid},
    {"reply_without_a_pay_status_then_query",
     kTimes,
     {{Step::kRequest, 0, Ok("")}, {Step::kQuery, 5, Ok("Success")}},
     Verdict::kPaid},
    {"query_never_sent_polls_again",
     kTimes,
     {{Step::kRequest, 0, Lost()}, {Step::kQuery, 5, NotSent()}, {Step::kQuery, 10, Ok("Success")}},
     Verdict::kPaid},
    {"lost_request_unknown_to_the_service_revoked",
     kTimes,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Refused("3003")},
      {Step::kRevoke, 5, Ok()},
      {Step::kQuery, 5, Refused("3003")}},
     Verdict::kNotPaid},
    {"lost_request_unknown_to_the_revoke_too",
     kTimes,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Refused("3003")},
      {Step::kRevoke, 5, Refused("3003")}},
     Verdict::kNotPaid},
    {"query_answers_revoked",
     kTimes,
     {{Step::kRequest, 0, Ok("USERPAYING")}, {Step::kQuery, 5, Ok("Revoked")}},
     Verdict::kNotPaid},
    {"revoke_retried_on_silence", kShort,
     Join(kSilentUntilTwoRevokes, {{Step::kRevoke, 20, Ok()}, {Step::kQuery, 20, Ok("Revoked")}}),
     Verdict::kNotPaid},
    {"revoke_gives_up_unresolved", kShort,
     Join(kSilentUntilTwoRevokes, {{Step::kRevoke, 20, Lost()}}), Verdict::kUnresolved},
    {"revoke_never_sent_retried",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Lost()},
      {Step::kRevoke, 10, NotSent()},
      {Step::kRevoke, 15, Ok()},
      {Step::kQuery, 15, Ok("Revoked")}},
     Verdict::kNotPaid},
    // A service may accept the revoke of a paid order and leave it paid: one query after an
    // accepted revoke says how it ended, and no final answer to it leaves it unresolved.
    {"accepted_revoke_then_paid", kTimes,
     Join(Join({{Step::kRequest, 0, Ok("USERPAYING")}}, QueriesEvery5s(5, 55, Lost())),
          {{Step::kRevoke, 60, Ok()}, {Step::kQuery, 60, Ok("Success")}}),
     Verdict::kPaid},
    {"accepted_revoke_then_no_answer_unresolved",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Lost()},
      {Step::kRevoke, 10, Ok()},
      {Step::kQuery, 10, Lost("timeout")}},
     Verdict::kUnresolved},
    {"accepted_revoke_then_still_paying_unresolved",
     kShort,
     {{Step::kRequest, 0, Ok("USERPAYING")},
      {Step::kQuery, 5, Ok("USERPAYING")},
      {Step::kRevoke, 10, Ok()},
      {Step::kQuery, 10, Ok("USERPAYING")}},
     Verdict::kUnresolved},
    {"accepted_revoke_then_another_sale_s_order",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Lost()},
      {Step::kRevoke, 10, Ok()},
      {Step::kQuery, 10, OrderOf("Success", "25.00")}},
     Verdict::kNotPaid,
     kTaken},
    // The sandbox will not revoke a refunded order (3008): the query finds it charged.
    {"revoke_refused_then_refunded_is_paid", kTimes,
     Join(Join({{Step::kRequest, 0, Lost()}}, QueriesEvery5s(5, 55, Lost())),
          {{Step::kRevoke, 60, Refused("3008")}, {Step::kQuery, 60, Ok("Refund")}}),
     Verdict::kPaid},
    {"revoke_refused_then_paid", kTimes,
     Join(Join({{Step::kRequest, 0, Ok("USERPAYING")}}, QueriesEvery5s(5, 55, Ok("USERPAYING"))),
          {{Step::kRevoke, 60, Refused("9999")}, {Step::kQuery, 60, Ok("Success")}}),
     Verdict::kPaid},
    {"revoke_refused_then_revoked",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Lost()},
      {Step::kRevoke, 10, Refused("9999")},
      {Step::kQuery, 10, Ok("Revoked")}},
     Verdict::kNotPaid},
    {"revoke_refused_then_unknown_order_revoked_again",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Lost()},
      {Step::kRevoke, 10, Refused("9999")},
      {Step::kQuery, 10, Refused("3003")},
      {Step::kRevoke, 15, Refused("3003")}},
     Verdict::kNotPaid},
    // A customer still confirming when the last query comes is never not paid.
    {"still_confirming_at_the_last_query_unresolved", kShort,
     RefusedThroughout(Ok("USERPAYING"), Refused("9999")), Verdict::kUnresolved},
    {"last_query_userpaying_unresolved",
     kShort,
     {{Step::kRequest, 0, Ok("USERPAYING")},
      {Step::kQuery, 5, Ok("USERPAYING")},
      {Step::kRevoke, 10, Refused("9999")},
      {Step::kQuery, 10, Ok("USERPAYING")},
      {Step::kRevoke, 15, Lost()},
      {Step::kRevoke, 20, Refused("9999")},
      {Step::kQuery, 20, Ok("USERPAYING")}},
     Verdict::kUnresolved},
    // An expired login: query, revoke and the query after it all refused.
    {"expired_login_is_no_evidence", kShort, RefusedThroughout(Lost(), Refused("4010")),
     Verdict::kUnresolved},
    {"expired_login_then_paid",
     kShort,
     {{Step::kRequest, 0, Lost()},
      {Step::kQuery, 5, Refused("4010")},
      {Step::kRevoke, 10, Refused("4010")},
      {Step::kQuery, 10, Ok("Success")}},
     Verdict::kPaid},
    // A busy service ({"status":"9999"}) on every query and revoke after a lost reply.
    {"unknown_refusals_throughout_unresolved", kShort, RefusedThroughout(Lost(), Refused("9999")),
     Verdict::kUnresolved},
};

class PayFlowTable : public testing::TestWithParam<Case> {
 protected:
  // Runs a new sale through the script; the journal shows what it closed.
  FlowEnd Run(const std::vector<Expected>& script, MemoryJournal& journal) {
    FakeClock clock;
    ScriptedOperations operations(script, clock);
    journal.Open(kOrder);
    const FlowEnd end = RunFlow(PayFlow::NewSale(GetParam().times, kMeanings, kOrder, clock.Now()),
                                kOrder, operations, clock, journal);
    EXPECT_TRUE(operations.Finished()) << "steps the script expected were not made";
    return end;
  }
};

TEST_P(PayFlowTable, EndsAsScripted) {
  const Case& c = GetParam();
  MemoryJournal journal;
  const FlowEnd end = Run(c.script, journal);
  EXPECT_EQ(end.verdict, c.verdict);
  EXPECT_EQ(end.code, c.code);
  // Final verdicts close the order; an unresolved one stays for a later resolve.
  if (c.verdict == Verdict::kUnresolved) {
    EXPECT_TRUE(journal.closed.empty());
    EXPECT_EQ(journal.Unfinished().size(), 1u);
  } else {
    EXPECT_EQ(journal.closed,
              std::vector<std::string>{"T1 " + std::string(VerdictWord(c.verdict))});
    EXPECT_TRUE(journal.Unfinished().empty());
  }
}

// Texts decide nothing: with every text turned into "?" (a host whose code page cannot hold
// them) the course and the verdict are the same.
TEST_P(PayFlowTable, TextsDecideNothing) {
  std::vector<Expected> script = GetParam().script;
  for (Expected& e : script) e.result.text = std::string(e.result.text.size() % 7, '?');
  MemoryJournal journal;
  EXPECT_EQ(Run(script, journal).verdict, GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(Payments, PayFlowTable, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The meanings are the build's: the same codes mean something else to another operator.
TEST(PayFlow, MeaningsComeFromTheirTable) {
  PayMeanings other = kMeanings;
  other.declined_codes = {"9999"};
  other.paid_states = {"PAID"};
  FakeClock clock;
  MemoryJournal journal;
  for (const auto& [result, verdict] : std::vector<std::pair<StepResult, Verdict>>{
           {Refused("9999"), Verdict::kNotPaid}, {Ok("PAID"), Verdict::kPaid}}) {
    ScriptedOperations operations({{Step::kRequest, 0, result}}, clock);
    EXPECT_EQ(
        RunFlow(PayFlow::NewSale(kTimes, other, kOrder, 0), kOrder, operations, clock, journal)
            .verdict,
        verdict);
  }
}

TEST(PayFlow, BuiltInMeaningsAreTheBuildSettings) {
  EXPECT_EQ(MeaningList(" Success ;Refund,,x"),
            (std::vector<std::string>{"Success", "Refund", "x"}));
  EXPECT_TRUE(MeaningList("").empty());
  EXPECT_FALSE(BuiltInMeanings().paid_states.empty());
}

// The till died after sending the request: the order is open in the journal, and a resume
// queries it, never requesting it again.
TEST(PayFlow, CrashBetweenRequestAndReplyIsResumedWithAQuery) {
  MemoryJournal journal;
  {
    FakeClock clock;
    ScriptedOperations operations({{Step::kRequest, 0, Ok("Success")}}, clock);
    operations.crash_on_request = true;
    journal.Open(kOrder);
    EXPECT_THROW(
        RunFlow(PayFlow::NewSale(kTimes, kMeanings, kOrder, 0), kOrder, operations, clock, journal),
        std::runtime_error);
  }
  ASSERT_EQ(journal.Unfinished().size(), 1u);
  FakeClock clock;
  ScriptedOperations operations({{Step::kQuery, 0, Ok("Success")}}, clock);
  const PayOrder resumed = journal.Unfinished()[0];
  const FlowEnd end =
      RunFlow(PayFlow::Resume(kTimes, kMeanings, resumed, 0), resumed, operations, clock, journal);
  EXPECT_EQ(end.verdict, Verdict::kPaid);
  EXPECT_EQ(end.last.code, "Success");
  EXPECT_TRUE(operations.Finished());
  EXPECT_EQ(journal.closed, std::vector<std::string>{"T1 paid"});
}

// An order an older journal kept without its fen: its amount text tells another sale's order
// from its own, and the other one is never revoked.
TEST(PayFlow, ResumedOrderWithoutItsFenReadsItsAmount) {
  const PayOrder older{"T1", "WXPAY", "12,50"};
  for (const auto& [reported, verdict] : std::vector<std::pair<std::string, Verdict>>{
           {"12.5", Verdict::kPaid}, {"12.05", Verdict::kNotPaid}}) {
    FakeClock clock;
    MemoryJournal journal;
    journal.Open(older);
    ScriptedOperations operations({{Step::kQuery, 0, OrderOf("Success", reported)}}, clock);
    const FlowEnd end =
        RunFlow(PayFlow::Resume(kTimes, kMeanings, older, 0), older, operations, clock, journal);
    EXPECT_EQ(end.verdict, verdict) << reported;
    EXPECT_TRUE(operations.Finished());
  }
}

// A repeat of a sale is the same channel, amount (in fen; an amount that is none, the very
// same text) and payment code; a record that kept no hash is never one.
TEST(PayFlow, SameSaleIsChannelAmountAndCode) {
  const PayOrder sale{"T1", "WXPAY", "12.50", 1250, "h1"};
  struct Row {
    PayOrder held;
    bool same;
  };
  const Row rows[] = {
      {{"T1", "WXPAY", "12,5", 1250, "h1"}, true},    {{"T1", "WXPAY", "12.50", 1251, "h1"}, false},
      {{"T1", "ALIPAY", "12.50", 1250, "h1"}, false}, {{"T1", "WXPAY", "12.50", 1250, "h2"}, false},
      {{"T1", "WXPAY", "12.50", 1250, ""}, false},    {{"T1", "WXPAY", "12.50", -1, "h1"}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SameSale(row.held, sale), row.same)
        << row.held.channel << " " << row.held.fen << " " << row.held.code_hash;
  }
  EXPECT_FALSE(SameSale({"T1", "WXPAY", "", -1, "h1"}, {"T1", "WXPAY", "", -1, "h1"}));
  EXPECT_TRUE(SameSale({"T1", "WXPAY", "0.010", -1, "h1"}, {"T1", "WXPAY", "0.010", -1, "h1"}));
  EXPECT_FALSE(SameSale({"T1", "WXPAY", "0.010", -1, "h1"}, {"T1", "WXPAY", "0.0100", -1, "h1"}));
}

// --- the journal file ---------------------------------------------------------------------

class JournalFile : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = (std::filesystem::temp_directory_path() /
             (std::string("corvane_pay_journal_") + info->name() + ".journal"))
                .string();
    std::remove(path_.c_str());
  }
  void TearDown() override { std::remove(path_.c_str()); }

  std::unique_ptr<FileJournal> Take() {
    port::FileLock lock = port::FileLock::kFailed;
    std::unique_ptr<FileJournal> journal = FileJournal::Take(path_, &lock);
    EXPECT_EQ(lock, port::FileLock::kTaken);
    return journal;
  }
  void Write(const std::string& bytes) { test::AppendBytes(path_, bytes); }
  std::string Bytes() const { return test::FileBytes(path_); }

  std::string path_;
};

TEST_F(JournalFile, KeepsWhatIsUnfinishedAcrossReopening) {
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->Open({"A1", "WXPAY", "0.01"}));
    ASSERT_TRUE(journal->Open({"A2", "WXPAY", "12.50"}));
    ASSERT_TRUE(journal->Open({"A3", "WXPAY", "3.00"}));
    ASSERT_TRUE(journal->Close("A1", Verdict::kPaid));
    ASSERT_TRUE(journal->Close("A3", Verdict::kNotPaid));
  }
  // After the header (see journal_test.cc); these orders carry no fen or code hash.
  const std::string bytes = Bytes();
  EXPECT_EQ(
      bytes.substr(bytes.find('\n') + 1),
      "open\tA1\tWXPAY\t0.01\t-\t-\nopen\tA2\tWXPAY\t12.50\t-\t-\nopen\tA3\tWXPAY\t3.00\t-\t-\n"
      "final\tA1\tpaid\nfinal\tA3\tnot-paid\n");
  // A line a crash cut short, without its newline, counts for nothing.
  Write("final\tA2");
  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  const std::vector<PayOrder> open = reopened->Unfinished();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].tradeNo, "A2");
  EXPECT_EQ(open[0].channel, "WXPAY");
  EXPECT_EQ(open[0].totalFee, "12.50");
}

// A full disk left "open\tT1\tWX" without its newline: the next record must not be glued to
// it and lost.
TEST_F(JournalFile, ATornLastLineDoesNotSwallowTheNextRecord) {
  Write("open\tT0\tWXPAY\t0.01\nopen\tT1\tWX");
  {
    std::unique_ptr<FileJournal> journal = Take();
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->Unfinished().size(), 1u);
    ASSERT_TRUE(journal->Open({"T2", "WXPAY", "0.02"}));
    ASSERT_TRUE(journal->Close("T0", Verdict::kNotPaid));
  }
  EXPECT_EQ(Bytes(),
            "open\tT0\tWXPAY\t0.01\nopen\tT1\tWX\nopen\tT2\tWXPAY\t0.02\nfinal\tT0\tnot-paid\n");
  std::unique_ptr<FileJournal> reopened = Take();
  ASSERT_TRUE(reopened);
  const std::vector<PayOrder> open = reopened->Unfinished();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].tradeNo, "T2");
}

TEST_F(JournalFile, OneHolderAtATime) {
  std::unique_ptr<FileJournal> first = Take();
  ASSERT_TRUE(first);
  port::FileLock lock = port::FileLock::kTaken;
  EXPECT_EQ(FileJournal::Take(path_, &lock), nullptr);
  EXPECT_EQ(lock, port::FileLock::kBusy);
  first.reset();
  EXPECT_TRUE(Take());
}

TEST_F(JournalFile, APathThatCannotBeOpenedFails) {
  for (const std::string& path :
       {std::string(),
        (std::filesystem::temp_directory_path() / "no-such-folder" / "j").string()}) {
    port::FileLock lock = port::FileLock::kTaken;
    EXPECT_EQ(FileJournal::Take(path, &lock), nullptr) << path;
    EXPECT_EQ(lock, port::FileLock::kFailed) << path;
  }
}

TEST_F(JournalFile, ChineseFileNamesWork) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::filesystem::path named = folder / std::filesystem::path(u8"corvane_收银日志.journal");
  // Wine under a Unix locale it cannot find (zh_CN.UTF-8 not installed) has no file names
  // for these characters at all.
  if (!std::ofstream(named).good()) GTEST_SKIP() << "this file system cannot hold the name";
  std::filesystem::remove(named);
  const std::u8string folder_utf8 = (folder / "corvane_").u8string();
  const std::string utf8_path =
      std::string(folder_utf8.begin(), folder_utf8.end()) + "收银日志.journal";
  {
    port::FileLock lock = port::FileLock::kFailed;
    std::unique_ptr<FileJournal> journal = FileJournal::Take(utf8_path, &lock);
    ASSERT_TRUE(journal) << utf8_path << " " << static_cast<int>(lock);
    ASSERT_TRUE(journal->Open({"C1", "WXPAY", "0.01"}));
  }
  EXPECT_TRUE(std::filesystem::exists(named));
  std::filesystem::remove(named);
}

TEST(JournalRecords, TabsAndLineBreaksCannotBeRecorded) {
  EXPECT_TRUE(FileJournal::Recordable("T-1 商品"));
  for (const char* text : {"a\tb", "a\nb", "a\r"}) EXPECT_FALSE(FileJournal::Recordable(text));
}

}  // namespace
}  // namespace corvane
