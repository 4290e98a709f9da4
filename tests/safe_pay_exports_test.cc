// TakeMicroPay and ResolvePendingPays against scripted replies, on clocks the tests control.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "corvane.h"
#include "payflow/journal.h"
#include "payflow/meanings.h"
#include "support/fixture.h"
#include "support/flow_clock.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

constexpr char kLogin[] = R"({"phone":"1","psw":"2"})";

// Holds the flow in its first wait until the test lets it go.
class HoldingClock final : public FlowClock {
 public:
  double Now() override { return now_; }
  // Runs on the flow's thread. It reports that the flow has arrived, blocks until Release(), and
  // then sets the time to the moment waited for, so the flow sees its wait as completed.
  void WaitUntil(double when) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    now_ = when;
  }
  // Runs on the test's thread. The predicate makes it return at once when the flow got here first,
  // so it does not matter which thread is quicker.
  void AwaitWaiting() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_; });
  }
  // The flag stays set, so later waits of the same flow pass without stopping.
  void Release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both flags are guarded by mutex_ and go from false to true once. They share one condition
  // variable, which is why the notifications wake all waiters.
  bool waiting_ = false;
  bool released_ = false;
  double now_ = 0;
};

// A test's name as a file name: a parameterised one holds a '/'.
std::string FileName(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

struct Last {
  std::string kind, code;
};
Last LastOutcome() {
  Buffer kind, code, detail;
  EXPECT_EQ(GetLastOutcome(kind, code, detail), 1);
  return {kind.text(), code.text()};
}

class SafePay : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The codes below are the sandbox's, which are the default build settings.
    const PayMeanings& m = BuiltInMeanings();
    // The expected verdicts rest on these lists, so a build with other meanings skips the tests
    // instead of failing them. GTEST_SKIP returns from SetUp, and the test body does not run.
    if (m.paid_states != MeaningList("Success;Refund") ||
        m.declined_codes != MeaningList("2001;2002;3001;3002;3007;3009;3011") ||
        m.order_unknown_codes != MeaningList("3003") ||
        m.not_paid_states != MeaningList("Revoked")) {
      GTEST_SKIP() << "the build's payment meanings are an operator's";
    }
    LoggedIn();
    testing::SetFlowClock(&clock_);
    // Each test gets a journal named after itself. It is removed before the test as well as after,
    // since orders left by an aborted run would be read as this test's own.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    journal_ = (std::filesystem::temp_directory_path() /
                ("corvane_safe_pay_" + FileName(info->name()) + ".journal"))
                   .string();
    std::remove(journal_.c_str());
  }
  // The clock and the output limit are library-wide, so both are put back for the next test. The
  // clock must be unset here, before the member it points to is destroyed.
  void TearDown() override {
    testing::SetFlowClock(nullptr);
    SetOutputLimit(0);
    std::remove(journal_.c_str());
    ClientTest::TearDown();
  }

  CorvaneBool Take(Buffer& verdict, Buffer& out, const char* trade_no = "T1", unsigned poll = 5,
                   unsigned deadline = 10) {
    return TakeSale(verdict, out, trade_no, "130000000000000001", "0.01", poll, deadline);
  }
  CorvaneBool TakeSale(Buffer& verdict, Buffer& out, const char* trade_no, const char* code,
                       const char* amount, unsigned poll = 5, unsigned deadline = 10,
                       const char* channel = "WXPAY") {
    return TakeMicroPay(channel, trade_no, code, amount, test::Ansi("商品").c_str(), "001", "",
                        kLogin, journal_.c_str(), poll, deadline, verdict, out);
  }
  std::vector<std::string> Apis() const {
    std::vector<std::string> apis;
    for (const auto& r : server.Requests()) apis.push_back(r.EnvelopeMember("api"));
    return apis;
  }
  std::string JournalBytes() const {
    std::ifstream in(journal_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  void WriteJournal(const std::string& bytes) {
    std::ofstream(journal_, std::ios::binary) << bytes;
  }
  std::vector<PayOrder> Unfinished() {
    port::FileLock lock;
    std::unique_ptr<FileJournal> journal = FileJournal::Take(journal_, &lock);
    return journal ? journal->Unfinished() : std::vector<PayOrder>{};
  }
  std::optional<JournalEntry> Find(const std::string& trade_no) {
    port::FileLock lock;
    std::unique_ptr<FileJournal> journal = FileJournal::Take(journal_, &lock);
    return journal ? journal->Find(trade_no) : std::nullopt;
  }

  test::JumpClock clock_;
  std::string journal_;
};

test::ScriptedReply Busy() { return Json(R"({"status":"9999","errMsg":"系统繁忙,请稍后再试"})"); }
// An HTTP 500 carries no verdict from the service, so the flow cannot tell whether the order was
// charged. Busy() differs in that the service did answer, with a refusal.
test::ScriptedReply Lost() { return {test::HttpReply("{}", 500, "Oops")}; }

// One course of a sale: the replies in the order they are served, then the calls, the return
// value, the verdict and the last outcome they must lead to.
struct Sale {
  const char* name;
  std::vector<test::ScriptedReply> replies;
  std::vector<std::string> apis;  // what went out, in order
  int result;
  std::string verdict;
  std::string kind, code;  // GetLastOutcome
};

// gtest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const Sale& sale, std::ostream* os) { *os << sale.name; }

const std::string R = "RequestMicroPay", Q = "QueryPayStatus", V = "RevokePayOrder";

std::vector<Sale> Sales() {
  const std::vector<std::string> throughout = {R, Q, V, Q, V, Q, V, Q};
  const auto seven = [](test::ScriptedReply reply) {
    return std::vector<test::ScriptedReply>(7, reply);
  };
  std::vector<test::ScriptedReply> busy = seven(Busy());
  busy.insert(busy.begin(), Lost());
  std::vector<test::ScriptedReply> expired =
      seven(Json(R"({"status":"4010","errMsg":"accessToken 'TOKEN-1' is unknown"})"));
  expired.insert(expired.begin(), Lost());
  return {
      {"paid_at_once",
       {Json(R"({"status":"0","payStatus":"Success"})")},
       {R},
       1,
       "paid",
       "ok",
       "Success"},
      {"partly_refunded_is_paid",
       {Json("garbage"), Json(R"({"status":"0","payStatus":"Refund"})")},
       {R, Q},
       1,
       "paid",
       "ok",
       "Refund"},
      {"declined",
       {Json(R"({"status":"3001","errMsg":"付款码已失效"})")},
       {R},
       0,
       "not-paid",
       "refused",
       "3001"},
      {"revoked_at_the_deadline",
       {Json(R"({"status":"0","payStatus":"USERPAYING"})"),
        Json(R"({"status":"0","payStatus":"USERPAYING"})"), Json(R"({"status":"0"})"),
        Json(R"({"status":"0","payStatus":"Revoked"})")},
       {R, Q, V, Q},
       0,
       "not-paid",
       "ok",
       "Revoked"},
      // A service that accepts the revoke of a paid order and leaves it paid.
      {"accepted_revoke_of_a_paid_order_is_paid",
       {Json(R"({"status":"0","payStatus":"USERPAYING"})"),
        Json(R"({"status":"0","payStatus":"USERPAYING"})"), Json(R"({"status":"0"})"),
        Json(R"({"status":"0","payStatus":"Success"})")},
       {R, Q, V, Q},
       1,
       "paid",
       "ok",
       "Success"},
      // Another sale's order holds the tradeNo: refused, or found by the query after a lost
      // reply by its amount. Nothing of it is this sale's, and it is never revoked.
      {"trade_no_taken",
       {Json(R"({"status":"3004","errMsg":"订单号已存在:tradeNo 'T1'"})")},
       {R},
       0,
       "not-paid",
       "refused",
       "trade-no-taken"},
      {"lost_reply_then_another_sale_s_order",
       {Lost(), Json(R"({"status":"0","payStatus":"Success","tradeNo":"T1","totalFee":"25.00"})")},
       {R, Q},
       0,
       "not-paid",
       "ok",
       "trade-no-taken"},
      {"lost_reply_then_this_sale_s_order",
       {Lost(), Json(R"({"status":"0","payStatus":"Success","tradeNo":"T1","totalFee":"0.01"})")},
       {R, Q},
       1,
       "paid",
       "ok",
       "Success"},
      {"busy_service_throughout_is_unresolved", busy, throughout, 0, "unresolved", "refused",
       "9999"},
      {"expired_login_throughout_is_unresolved", expired, throughout, 0, "unresolved", "refused",
       "4010"},
  };
}

class SafePaySale : public SafePay, public ::testing::WithParamInterface<Sale> {};

TEST_P(SafePaySale, EndsAsTheServiceSays) {
  const Sale& sale = GetParam();
  for (const auto& reply : sale.replies) server.Script(reply);
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), sale.result);
  EXPECT_EQ(verdict.text(), sale.verdict);
  EXPECT_EQ(Apis(), sale.apis);
  const Last last = LastOutcome();
  EXPECT_EQ(last.kind, sale.kind);
  EXPECT_EQ(last.code, sale.code);
  // Written down before the request; closed unless unresolved.
  const std::optional<JournalEntry> held = Find("T1");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->order.channel, "WXPAY");
  EXPECT_EQ(held->order.totalFee, "0.01");
  if (sale.verdict == "unresolved") {
    EXPECT_FALSE(held->final);
  } else {
    EXPECT_EQ(held->final.has_value() ? VerdictWord(*held->final) : "open", sale.verdict);
  }
}

INSTANTIATE_TEST_SUITE_P(Courses, SafePaySale, ::testing::ValuesIn(Sales()),
                         [](const auto& info) { return std::string(info.param.name); });

// A declined sale hands out the service's errMsg, a paid one its payStatus. The second sale must
// replace the first one's text in the same buffer.
TEST_F(SafePay, OutTextIsTheLastServiceText) {
  server.Script(Json(R"({"status":"3001","errMsg":"付款码已失效"})"));
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  EXPECT_EQ(out.text(), "付款码已失效");
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  EXPECT_EQ(Take(verdict, out, "T2"), 1);
  EXPECT_EQ(out.text(), "Success");
}

// Discovery failed in the call guard: the request never went out, so nothing was charged.
TEST_F(SafePay, ARequestNeverSentIsNotPaid) {
  primary().softBind.custServiceID.clear();
  server.Script(Json(R"({"status":"1","errMsg":"x"})"));
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  EXPECT_EQ(verdict.text(), "not-paid");
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Last().EnvelopeMember("api"), "GetCustServiceList");
  // The detail says the request never went, not that it failed on its way.
  Buffer kind, code, detail;
  GetLastOutcome(kind, code, detail);
  EXPECT_EQ(detail.text().rfind("RequestMicroPay was not sent, as GetCustServiceList before it "
                                "failed: ",
                                0),
            0u)
      << detail.text();
}

TEST_F(SafePay, AJournalHeldElsewhereStopsTheCallAtOnce) {
  WriteJournal("open\tT0\tWXPAY\t0.01\n");
  port::FileLock lock;
  std::unique_ptr<FileJournal> held = FileJournal::Take(journal_, &lock);
  ASSERT_TRUE(held);
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  // Whether an earlier call sent T1 only the journal says: unresolved, never not paid.
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_NE(out.text().find("in use"), std::string::npos) << out.text();
  Last last = LastOutcome();
  EXPECT_EQ(last.kind, "invalid");
  EXPECT_EQ(last.code, "journal-busy");
  Buffer lines;
  EXPECT_EQ(ResolvePendingPays(journal_.c_str(), kLogin, lines), 0);
  last = LastOutcome();
  EXPECT_EQ(last.code, "journal-busy");
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(JournalBytes(), "open\tT0\tWXPAY\t0.01\n");
}

// A journal the call cannot open: only it could say whether an earlier call sent the tradeNo.
TEST_F(SafePay, AJournalThatCannotBeOpenedLeavesTheSaleUnresolved) {
  for (const std::string& path :
       {std::string(), (std::filesystem::temp_directory_path() / "no-such-folder" / "j").string(),
        std::string("pays\x01.journal")}) {
    Buffer verdict, out;
    EXPECT_EQ(TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "", "001", "", kLogin,
                           path.c_str(), 5, 10, verdict, out),
              0);
    EXPECT_EQ(verdict.text(), "unresolved") << path;
    const Last last = LastOutcome();
    EXPECT_EQ(last.kind, "invalid");
    EXPECT_EQ(last.code, "journal-unusable");
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A line that is no record (here spaces for tabs, as an editor may leave it) could hide a
// paid open order: the call stops, naming the line and the file, and sends nothing.
TEST_F(SafePay, AJournalWithALineThatIsNoRecordStopsTheCall) {
  const std::string bytes = "open\tT0\tWXPAY\t0.01\nopen T9 WXPAY 25.00\n";
  WriteJournal(bytes);
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  EXPECT_NE(verdict.text(), "paid");
  const std::string named = "line 2 of the journal '" + journal_ + "'";
  EXPECT_NE(out.text().find(named), std::string::npos) << out.text();
  EXPECT_EQ(LastOutcome().code, "journal-unusable");
  Buffer lines;
  EXPECT_EQ(ResolvePendingPays(journal_.c_str(), kLogin, lines), 0);
  EXPECT_NE(lines.text().find(named), std::string::npos) << lines.text();
  EXPECT_EQ(LastOutcome().code, "journal-unusable");
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(JournalBytes(), bytes);
}

TEST_F(SafePay, ResolvesEveryUnfinishedOrder) {
  WriteJournal(
      "open\tT1\tWXPAY\t0.01\nopen\tT2\tWXPAY\t0.02\nopen\tT3\tWXPAY\t0.03\nfinal\tT3\tpaid\n");
  // T1 is settled by its query. For T2 the query's 3003, order unknown, is not enough: a revoke
  // follows, and the same answer to it makes the order not-paid. T3 already has a final line, so
  // it is neither asked about nor listed.
  server.Script({Json(R"({"status":"0","payStatus":"Success"})"),
                 Json(R"({"status":"3003","errMsg":"订单不存在:tradeNo 'T2'"})"),
                 Json(R"({"status":"3003","errMsg":"订单不存在:tradeNo 'T2'"})")});
  Buffer out;
  EXPECT_EQ(ResolvePendingPays(journal_.c_str(), kLogin, out), 1);
  EXPECT_EQ(out.text(), "T1 paid\nT2 not-paid\n");
  EXPECT_EQ(Apis(), (std::vector<std::string>{Q, Q, V}));
  EXPECT_TRUE(Unfinished().empty());
  // Nothing left: nothing sent, and the empty text.
  Buffer again;
  EXPECT_EQ(ResolvePendingPays(journal_.c_str(), kLogin, again), 1);
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(SafePay, AnOrderLeftUnresolvedIsListedAndResolvedLater) {
  // A full disk tore the journal's last line: the sale after it must still be found.
  WriteJournal("open\tT0\tWX");
  // A lost revoke is followed directly by the next revoke, without the query that follows a
  // refused one in Sales(), so five replies are enough here.
  for (int i = 0; i < 5; ++i) server.Script(Lost());  // request, query, three revokes
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_EQ(LastOutcome().kind, "unknown");
  // One order, not two: the torn T0 line does not count as an order, and T1's line must not run on
  // from it.
  ASSERT_EQ(Unfinished().size(), 1u);
  EXPECT_EQ(Unfinished()[0].tradeNo, "T1");
  // Its tradeNo is not taken again while it is open.
  EXPECT_EQ(Take(verdict, out), 0);
  // The verdict is "unresolved" and not "not-paid", because the earlier attempt under this number
  // may have charged the customer. The count below shows that nothing more was sent.
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_EQ(LastOutcome().code, "order-unfinished");
  EXPECT_EQ(server.RequestCount(), 5u);

  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  Buffer lines;
  EXPECT_EQ(ResolvePendingPays(journal_.c_str(), kLogin, lines), 1);
  EXPECT_EQ(lines.text(), "T1 paid\n");
}

TEST_F(SafePay, BadInputSendsNothing) {
  Buffer verdict, out;
  for (const char* trade_no : {"", "T\t1", "T\n1"}) {
    EXPECT_EQ(Take(verdict, out, trade_no), 0);
    EXPECT_EQ(verdict.text(), "not-paid");
    EXPECT_EQ(LastOutcome().code, "bad-input");
  }
  // A channel or amount no record can hold: not paid where the journal shows the tradeNo
  // never sent; under a tradeNo it holds, the earlier sale's verdict is not this call's to
  // give.
  EXPECT_EQ(TakeSale(verdict, out, "T2", "130000000000000001", "0.01\n"), 0);
  EXPECT_EQ(verdict.text(), "not-paid");
  EXPECT_EQ(LastOutcome().code, "bad-input");
  WriteJournal("open\tT3\tWXPAY\t0.01\nfinal\tT3\tpaid\n");
  EXPECT_EQ(TakeSale(verdict, out, "T3", "130000000000000001", "0.01", 5, 10, "WX\tPAY"), 0);
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_EQ(LastOutcome().code, "trade-no-used");
  EXPECT_EQ(TakeMicroPay(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0, 0, nullptr, nullptr),
            0);
  EXPECT_EQ(ResolvePendingPays(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LastOutcome().code, "journal-unusable");
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A tradeNo serves one sale: the same sale again (channel, amount in fen, payment code) after
// its final line is a repeat that learns the recorded verdict; anything else under it is
// refused. Neither sends anything.
TEST_F(SafePay, ATradeNoTheJournalHoldsIsNeverSentAgain) {
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  server.Script(Json(R"({"status":"3001","errMsg":"付款码已失效"})"));
  Buffer verdict, out;
  ASSERT_EQ(TakeSale(verdict, out, "T1", "130000000000000001", "12.50"), 1);
  ASSERT_EQ(TakeSale(verdict, out, "T2", "130000000000000009", "3.00"), 0);
  ASSERT_EQ(verdict.text(), "not-paid");
  const size_t sent = server.RequestCount();
  struct Row {
    const char *trade_no, *code, *amount, *channel;
    int result;
    const char *verdict, *kind, *outcome;
  };
  const Row rows[] = {
      // A host that crashed after the final line repeats the call.
      {"T1", "130000000000000001", "12.50", "WXPAY", 1, "paid", "ok", "repeat"},
      {"T1", "130000000000000001", "12,5", "WXPAY", 1, "paid", "ok", "repeat"},
      {"T2", "130000000000000009", "3", "WXPAY", 0, "not-paid", "ok", "repeat"},
      // Another sale under a used tradeNo: the same amount with another payment code, another
      // amount, another channel.
      {"T1", "130000000000000003", "12.50", "WXPAY", 0, "unresolved", "invalid", "trade-no-used"},
      {"T1", "130000000000000001", "25.00", "WXPAY", 0, "unresolved", "invalid", "trade-no-used"},
      {"T1", "130000000000000001", "12.50", "ALIPAY", 0, "unresolved", "invalid", "trade-no-used"},
  };
  for (const Row& row : rows) {
    Buffer verdict_out, text;
    EXPECT_EQ(TakeSale(verdict_out, text, row.trade_no, row.code, row.amount, 5, 10, row.channel),
              row.result)
        << row.trade_no << " " << row.code << " " << row.amount;
    EXPECT_EQ(verdict_out.text(), row.verdict) << row.code << " " << row.amount;
    const Last last = LastOutcome();
    EXPECT_EQ(last.kind, row.kind) << row.code << " " << row.amount;
    EXPECT_EQ(last.code, row.outcome) << row.code << " " << row.amount;
  }
  EXPECT_EQ(server.RequestCount(), sent) << "nothing was sent";
  EXPECT_TRUE(Unfinished().empty());
  // The journal never keeps the payment code itself.
  EXPECT_EQ(JournalBytes().find("130000000000000001"), std::string::npos) << JournalBytes();
}

// A record that kept nothing of the sale's identity (an older journal's) is never a repeat.
TEST_F(SafePay, AnOlderRecordWithoutTheSaleIsNoRepeat) {
  WriteJournal("open\tT1\tWXPAY\t0.01\nfinal\tT1\tpaid\n");
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 0);
  EXPECT_EQ(verdict.text(), "unresolved");
  EXPECT_EQ(LastOutcome().code, "trade-no-used");
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Under a tiny output limit a paid sale is still 1 and says so when the verdict fits; an
// output that does not fit is left out, never replaced by a misleading one.
TEST_F(SafePay, ATinyOutputLimitNeverHidesAPayment) {
  // "paid" has 4 characters and fits within 6, while "Success" has 7 and does not. Under the limit
  // of 2 further down the verdict is left out too, and the return value 1 alone reports the
  // payment.
  SetOutputLimit(6);
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  Buffer verdict, out;
  EXPECT_EQ(Take(verdict, out), 1);
  EXPECT_EQ(verdict.text(), "paid");
  EXPECT_TRUE(out.untouched());  // "Success" and the limit's own text do not fit
  SetOutputLimit(2);
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  Buffer verdict2, out2;
  EXPECT_EQ(Take(verdict2, out2, "T2"), 1);
  EXPECT_TRUE(verdict2.untouched());
}

// The flow waits without the export lock: a member look-up on another thread runs meanwhile.
TEST_F(SafePay, OtherExportsRunWhileTheFlowWaits) {
  HoldingClock holding;
  testing::SetFlowClock(&holding);
  // USERPAYING leaves the sale pending, so the flow goes into its first wait instead of returning.
  server.Script(Json(R"({"status":"0","payStatus":"USERPAYING"})"));
  CorvaneBool paid = 0;
  // The buffers belong to the cashier's thread, and paid is read after the join, so the two
  // threads share no unguarded result.
  std::thread cashier([&] {
    Buffer verdict, out;
    paid = Take(verdict, out);
  });
  // Replies are served in order, so the member list's reply is queued once the sale has used up
  // its own. Queued earlier, it could be taken by the wrong call.
  holding.AwaitWaiting();
  server.Script(Json(R"({"status":"0","items":[]})"));
  Buffer members;
  // Release() comes after this call, so a flow that kept the export lock while waiting would hang
  // the test here.
  EXPECT_EQ(GetMemberList("1", "10", "", "", members), 1);  // while the sale waits
  EXPECT_EQ(members.text(), R"({"status":"0","items":[]})");
  // Queued before the release, so that the flow's query finds it as soon as the wait ends.
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  holding.Release();
  cashier.join();
  EXPECT_EQ(paid, 1);
  EXPECT_EQ(Apis(), (std::vector<std::string>{R, "GetMemberList", Q}));
}

}  // namespace
}  // namespace corvane
