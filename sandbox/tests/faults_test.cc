// Each fault switch breaks the requests it names the way a till meets it on the network: seen
// through a socket client on the sandbox's ephemeral port, then checked against the ledger.
#include "faults.h"

#include <gmock/gmock.h>

#include <cctype>
#include <cerrno>
#include <ostream>

#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// How an exchange ended, as the client saw it.
std::string EndOf(const HttpAnswer& answer) {
  // No byte came back, so only the socket error tells the endings apart: ECONNRESET is a reset, 0
  // an orderly close. Other errors come out as "errno N", which matches no expected ending and so
  // shows up in the failed comparison.
  if (answer.raw.empty()) {
    if (answer.error == ECONNRESET) return "reset";
    return answer.error == 0 ? "closed" : "errno " + std::to_string(answer.error);
  }
  // Compared as raw bytes before the HTTP status is looked at, since a garbage reply need not have
  // a usable status.
  if (answer.raw == kGarbageReply) return "garbage";
  if (answer.status != 200) return "http " + std::to_string(answer.status);
  // Parsing with exceptions off turns a malformed body into a discarded value, which is no object.
  // The result is then "status " with nothing after it, a failed comparison instead of a thrown
  // exception.
  json reply = json::parse(answer.body, nullptr, false);
  std::string status = reply.is_object() ? reply.value("status", "") : "";
  return status == "0" ? "answered" : "status " + status;
}

// Logs in before a test sets its rules, so the payments sent later carry a valid token and key.
class Faults : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    LogIn();
  }
  // Sets the rules, then sends one payment after another and notes how each ended.
  std::vector<std::string> Ends(const std::vector<std::string>& rules, size_t requests) {
    // EXPECT, because gtest's ASSERT macros return without a value and can't be used in a function
    // that returns one. A refused rule is reported by its text and the payments are still sent.
    for (const std::string& rule : rules) EXPECT_EQ(SetFault(rule).status, 200) << rule;
    std::vector<std::string> ends;
    for (size_t i = 0; i < requests; ++i) {
      // The trade numbers run C0, C1, C2, so within one call each payment is a new sale and not a
      // retry. Post hands back the raw exchange, which EndOf needs to see a closed or reset
      // connection.
      ends.push_back(EndOf(Post(MicroPayWire("C" + std::to_string(i), seed::kPaysAtOnce))));
    }
    return ends;
  }
};

// One fault kind and its two independent outcomes: what the client sees in end, in EndOf's words,
// and what the ledger holds in paid. A lost reply does not mean a lost payment.
struct KindCase {
  const char* fault;  // set on RequestMicroPay
  const char* end;    // how that request ends for the client
  bool paid;          // whether the sandbox made the payment all the same
  int slept;          // seconds waited out, 0 for none
};

const KindCase kKindCases[] = {
    {"drop-reply", "closed", true, 0}, {"reset", "reset", false, 0},
    {"delay:7", "answered", true, 7},  {"http:503", "http 503", false, 0},
    {"garbage", "garbage", true, 0},   {"status:9999", "status 9999", true, 0},
    {"ignore", "answered", false, 0},
};

// gtest finds this by argument-dependent lookup, so it has to stay in KindCase's namespace.
// Without it a failing row would be printed as the bytes of its pointers.
void PrintTo(const KindCase& row, std::ostream* out) { *out << row.fault; }

class FaultKinds : public Faults, public ::testing::WithParamInterface<KindCase> {};

TEST_P(FaultKinds, BreakTheNextRequestOfTheirOperation) {
  const KindCase& row = GetParam();
  ASSERT_EQ(SetFault(std::string("RequestMicroPay=") + row.fault).status, 200);
  HttpAnswer answer = Post(MicroPayWire("T1", seed::kPaysAtOnce, "0.25"));
  EXPECT_EQ(EndOf(answer), row.end);
  if (row.end == std::string("answered")) {
    EXPECT_EQ(answer.Json().value("payStatus", "none"), row.paid ? "Success" : "none");
  }
  EXPECT_EQ(Query("T1")["status"], row.paid ? "0" : "3003");
  std::vector<std::chrono::seconds> slept;
  if (row.slept > 0) slept.emplace_back(row.slept);
  EXPECT_EQ(Slept(), slept);
  // The switch held for one request: the till's retry of the same sale is answered.
  json retry = MicroPay("T1", seed::kPaysAtOnce, "0.25");
  EXPECT_EQ(retry["payStatus"], "Success") << retry.dump();
  EXPECT_EQ(Slept(), slept);
}

INSTANTIATE_TEST_SUITE_P(All, FaultKinds, ::testing::ValuesIn(kKindCases),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           // gtest allows only letters, digits and underscores in these names and
                           // wants them unique, so "delay:7" becomes "delay7". A new row must
                           // still differ from the others once its punctuation is dropped.
                           std::string name;
                           for (const char* c = info.param.fault; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A service that accepts the revoke of a paid order and leaves it paid: the answer says the
// revoke was taken, the ledger still holds the payment.
TEST_F(Faults, IgnoreAcceptsARevokeAndLeavesTheOrderPaid) {
  ASSERT_EQ(MicroPay("T1", seed::kPaysAtOnce)["payStatus"], "Success");
  ASSERT_EQ(SetFault("RevokePayOrder=ignore").status, 200);
  EXPECT_EQ(Revoke("T1"), json::parse(R"({"status":"0","errMsg":""})"));
  EXPECT_EQ(Query("T1")["payStatus"], "Success");
  // Once the switch is spent a revoke reverses it, as always.
  EXPECT_EQ(Revoke("T1")["status"], "0");
  EXPECT_EQ(Query("T1")["payStatus"], "Revoked");
}

TEST_F(Faults, AnHttpFaultAnswersThatStatusWithAPlainText) {
  // The body checked below names the fault without its count: "http:502", not the "http:502*1" of
  // the rule's full text.
  ASSERT_EQ(SetFault("RequestMicroPay=http:502").status, 200);
  HttpAnswer answer = Post(MicroPayWire("T1", seed::kPaysAtOnce));
  EXPECT_THAT(answer.raw, StartsWith("HTTP/1.1 502 "));
  EXPECT_THAT(answer.raw, HasSubstr("Content-Type: text/plain"));
  EXPECT_EQ(answer.body, "corvane-sandbox fault: http:502\n");
}

// The length of ends also decides how many payments are sent, so a trailing "answered" is what
// proves that a rule has run out.
struct CountCase {
  std::vector<std::string> rules;
  std::vector<std::string> ends;  // of the RequestMicroPay requests that follow, in order
};

// Rules for one operation are used up in the order they were added. With reset and then
// http:502*2, C0 is reset, C1 and C2 get 502 and C3 is answered. A rule with *all never runs out,
// so the http:502 behind garbage*all is not reached. Rules for other operations leave payments
// alone.
const CountCase kCountCases[] = {
    {{"RequestMicroPay=reset"}, {"reset", "answered", "answered"}},
    {{"RequestMicroPay=reset*1"}, {"reset", "answered"}},
    {{"RequestMicroPay=reset*2"}, {"reset", "reset", "answered"}},
    {{"RequestMicroPay=reset*all"}, {"reset", "reset", "reset", "reset", "reset"}},
    {{"RequestMicroPay=reset", "RequestMicroPay=http:502*2"},
     {"reset", "http 502", "http 502", "answered"}},
    {{"RequestMicroPay=garbage*all", "RequestMicroPay=http:502"},
     {"garbage", "garbage", "garbage"}},
    {{"QueryPayStatus=reset*all", "RevokePayOrder=drop-reply"}, {"answered", "answered"}},
    {{"RequestMicroPay=status:9999*2", "RequestMicroPay=status:1"},
     {"status 9999", "status 9999", "status 1", "answered"}},
};

TEST_F(Faults, CountsSayHowManyRequestsBreak) {
  for (const CountCase& row : kCountCases) {
    SCOPED_TRACE(row.rules.front());
    // The rows share one sandbox, so a rule left from the row before, such as reset*all, would
    // break this row's payments first.
    ASSERT_EQ(Control("DELETE", "/_sandbox/faults").status, 200);
    EXPECT_EQ(Ends(row.rules, row.ends.size()), row.ends);
  }
}

TEST_F(Faults, TheListShowsWhatIsLeftAndClearingEndsEveryRule) {
  // One payment takes one from the delay's count of 3, hence the 2 in the list below. The rule for
  // queries is not touched, and its "all" does not count down.
  EXPECT_EQ(Ends({"RequestMicroPay=delay:5*3", "QueryPayStatus=http:500*all"}, 1),
            std::vector<std::string>{"answered"});
  json left = json::parse(R"([
      {"rule":"RequestMicroPay=delay:5*2","operation":"RequestMicroPay","fault":"delay:5",
       "count":"2"},
      {"rule":"QueryPayStatus=http:500*all","operation":"QueryPayStatus","fault":"http:500",
       "count":"all"}])");
  EXPECT_EQ(Control("GET", "/_sandbox/faults", "", false).Json()["faults"], left);
  EXPECT_EQ(Control("DELETE", "/_sandbox/faults").Json()["faults"], json::array());
  // This query would have got HTTP 500 if the *all rule had outlived the DELETE.
  EXPECT_EQ(Query("C0")["payStatus"], "Success");
  EXPECT_EQ(Slept(), std::vector<std::chrono::seconds>{std::chrono::seconds(5)});
}

// The moment a till must get right: its revoke went through but the answer never came.
TEST_F(Faults, ARevokeWhoseReplyIsLostHasRevoked) {
  // The unconfirmed payment leaves an open order, so the revoke has something to change.
  EXPECT_EQ(MicroPay("T1", seed::kNeverConfirms)["payStatus"], "USERPAYING");
  ASSERT_EQ(SetFault("RevokePayOrder=drop-reply").status, 200);
  Fields revoke{{"channel", "WXPAY"}, {"tradeNo", "T1"},  {"reason", ""},
                {"operator", "001"},  {"gateParams", ""}, {"extendParams", ""}};
  // Sent through Post, since with no reply at all there is no JSON to read, only the way the
  // connection ended.
  EXPECT_EQ(EndOf(Post(PayWire("RevokePayOrder", revoke))), "closed");
  EXPECT_EQ(Query("T1")["payStatus"], "Revoked");
}

// Exactly one of canonical and error is set in a row; the test picks its branch by whether
// canonical is null.
struct ParseCase {
  const char* text;
  const char* canonical;  // the rule's text, or null when it is refused
  const char* error;      // part of the refusal
};

const ParseCase kParseCases[] = {
    {"RequestMicroPay=drop-reply", "RequestMicroPay=drop-reply*1", nullptr},
    {"QueryPayStatus=reset*3", "QueryPayStatus=reset*3", nullptr},
    {"RevokePayOrder=delay:30*all", "RevokePayOrder=delay:30*all", nullptr},
    {"RequestMicroPay=http:502", "RequestMicroPay=http:502*1", nullptr},
    {"RefundPayOrder=garbage*1000000", "RefundPayOrder=garbage*1000000", nullptr},
    {"GetMemberList=delay:3600", "GetMemberList=delay:3600*1", nullptr},
    {"OAuthLogin=http:200", "OAuthLogin=http:200*1", nullptr},
    {"RequestMicroPay=status:9999", "RequestMicroPay=status:9999*1", nullptr},
    {"RefundPayOrder=status:1*all", "RefundPayOrder=status:1*all", nullptr},
    {"", nullptr, "expected OPERATION=KIND[*N|*all]"},
    {"RequestMicroPay", nullptr, "expected OPERATION=KIND[*N|*all]"},
    {"=reset", nullptr, "unknown operation ''"},
    {"requestmicropay=reset", nullptr, "unknown operation 'requestmicropay'"},
    {"RequestMicroPay=", nullptr, "unknown kind ''"},
    {"RequestMicroPay=explode", nullptr,
     "unknown kind 'explode', expected drop-reply, reset, delay:SECONDS, http:CODE, garbage, "
     "status:CODE, ignore"},
    {"RequestMicroPay=reset ", nullptr, "unknown kind 'reset '"},
    {"RequestMicroPay=reset:1", nullptr, "reset takes no value"},
    {"RequestMicroPay=garbage:", nullptr, "garbage takes no value"},
    {"RequestMicroPay=delay", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=delay:", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=delay:0", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=delay:3601", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=delay:1.5", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=delay:-5", nullptr, "delay:SECONDS needs SECONDS from 1 to 3600"},
    {"RequestMicroPay=http:199", nullptr, "http:CODE needs CODE from 200 to 599"},
    {"RequestMicroPay=http:600", nullptr, "http:CODE needs CODE from 200 to 599"},
    {"RequestMicroPay=http:5o3", nullptr, "http:CODE needs CODE from 200 to 599"},
    {"RequestMicroPay=status", nullptr, "status:CODE needs CODE from 1 to 99999"},
    {"RequestMicroPay=status:0", nullptr, "status:CODE needs CODE from 1 to 99999"},
    {"RequestMicroPay=status:100000", nullptr, "status:CODE needs CODE from 1 to 99999"},
    {"RequestMicroPay=status:-1", nullptr, "status:CODE needs CODE from 1 to 99999"},
    {"RequestMicroPay=reset*", nullptr,
     "the count after '*' is 'all' or a number from 1 to 1000000, not ''"},
    {"RequestMicroPay=reset*0", nullptr, "not '0'"},
    {"RequestMicroPay=reset*1000001", nullptr, "not '1000001'"},
    {"RequestMicroPay=reset*ALL", nullptr, "not 'ALL'"},
    {"RequestMicroPay=reset*2*3", nullptr, "not '2*3'"},
    {"RequestMicroPay=reset*-1", nullptr, "not '-1'"},
};

TEST(FaultSyntax, ParsesRulesAndRefusesWithTheReason) {
  for (const ParseCase& row : kParseCases) {
    SCOPED_TRACE(row.text);
    if (row.canonical != nullptr) {
      FaultRule rule = ParseFaultRule(row.text);
      EXPECT_EQ(rule.Text(), row.canonical);
      // The canonical text always spells out the count and must parse back to itself, so a rule
      // shown in the list can be set again as it stands.
      EXPECT_EQ(ParseFaultRule(rule.Text()).Text(), row.canonical);
      continue;
    }
    try {
      ParseFaultRule(row.text);
      // Reached only when the parser did not throw. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), StartsWith("fault '" + std::string(row.text) + "': "));
      EXPECT_THAT(error.what(), HasSubstr(row.error));
    }
  }
}

TEST(FaultSyntax, FillsTheRule) {
  FaultRule delay = ParseFaultRule("RevokePayOrder=delay:30*all");
  EXPECT_EQ(delay.operation, "RevokePayOrder");
  EXPECT_EQ(delay.fault.kind, FaultKind::kDelay);
  EXPECT_EQ(delay.fault.value, 30);
  // "*all" is stored as the special count kEvery, not as a large number.
  EXPECT_EQ(delay.count, FaultRule::kEvery);
  FaultRule http = ParseFaultRule("RequestMicroPay=http:502*4");
  EXPECT_EQ(http.fault.kind, FaultKind::kHttp);
  EXPECT_EQ(http.fault.value, 502);
  EXPECT_EQ(http.count, 4);
}

// Without a sleeper the service waits on the clock; stopping it ends the wait, so a sandbox
// told to stop does not sit out an hour's delay first.
TEST(FaultDelay, StoppingTheServiceEndsItsWait) {
  State state;
  Service service(state, "127.0.0.1:0");
  service.faults().Add(ParseFaultRule("RequestMicroPay=delay:3600"));
  // Stopping before the request keeps the test on one thread: the wait finds the service already
  // stopped and ends at once, where a wait that ignored it would hold the test for an hour.
  service.Stop();
  ServedReply outcome =
      service.Handle({.method = "POST",
                      .path = "/gate/pay",
                      .target = "/gate/pay",
                      .host = "",
                      .body = R"({"api":"RequestMicroPay","accessToken":"AT","encryptMsg":"x"})",
                      .peer = "127.0.0.1",
                      .control = ""});
  // The request is still handled after the shortened wait and gets an ordinary HTTP answer. The
  // empty rule list below shows that the delay did apply to it and was used up.
  EXPECT_EQ(outcome.http_status, 200);
  EXPECT_THAT(outcome.body, HasSubstr("\"4002\""));
  EXPECT_TRUE(service.faults().Rules().empty());
}

}  // namespace
}  // namespace sandbox::test
