// The diagnostic log: a line per export call with what support needs, the messages and
// replies at debug level with every secret masked, the size cap, and a log that cannot be
// written never failing a call.
#include "diag/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/version.h"
#include "corvane.h"
#include "support/environment.h"
#include "support/fixture.h"
#include "support/flow_clock.h"

namespace corvane {
namespace {

using test::Buffer;
using test::HttpReply;
using test::Json;
using test::ScriptedReply;

// Handed both to GetTokenEx and as the login argument of the payment calls, so its password
// reaches the code under test by either way; EverySecret later looks for that password in the log.
const char kLogin[] = R"({"phone":"13800000000","psw":"pw-secret-0001"})";

// Opens in binary so that the size of the result equals the bytes on disk, which the cap test
// compares with 1024. A file that does not exist reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A closing newline gives no extra empty line, while a last line without one is still returned.
// Counting the result therefore counts the lines written.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A calls line: its export and its key=value fields; nothing when the line is not one.
struct CallLine {
  std::string name;
  std::map<std::string, std::string> fields;
};
// Tells calls lines from debug lines by shape alone, so any test can pass it a whole log. A line
// that comes back empty is either a debug line or a damaged calls line; tests that expect only
// calls lines treat it as a failure.
std::optional<CallLine> ParseCallLine(const std::string& line) {
  // std::regex recurses per character: a long debug line would exhaust the stack.
  if (line.find(" sent=") == std::string::npos || line.size() > 4096) return std::nullopt;
  // Anchored at both ends, so two lines run together or a line cut short do not match. A value may
  // hold neither a space nor '=', which is why a trade number with a space has to be written
  // escaped.
  static const std::regex kForm(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} thread=\d+ ([A-Za-z]+)((?: [A-Za-z]+=[^ =]+)+)$)");
  std::smatch match;
  if (!std::regex_match(line, match, kForm)) return std::nullopt;
  CallLine call{match[1], {}};
  std::istringstream fields(match[2]);
  for (std::string field; fields >> field;) {
    // The pattern has already ensured exactly one '=' in each field, so find cannot fail here.
    const size_t equals = field.find('=');
    call.fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  if (!call.fields.count("sent")) return std::nullopt;
  return call;
}

// The running test's name as a file name: ctest runs the tests side by side.
std::string TestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class LogTest : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    path_ =
        (std::filesystem::temp_directory_path() / ("corvane_log_" + TestName() + ".log")).string();
    Remove();
    Configure(LogLevel::kCalls);
  }
  void TearDown() override {
    ConfigureLog({});
    Remove();
    SetOutputLimit(0);
    ClientTest::TearDown();
  }
  void Configure(LogLevel level, unsigned max_kb = 1024) { ConfigureLog({path_, level, max_kb}); }
  void Remove() {
    std::filesystem::remove(std::filesystem::u8path(path_));
    std::filesystem::remove(std::filesystem::u8path(path_ + ".1"));
  }
  std::string Text() const { return ReadFile(path_); }
  std::vector<CallLine> Calls() const {
    std::vector<CallLine> calls;
    for (const std::string& line : LinesOf(Text())) {
      if (auto call = ParseCallLine(line)) calls.push_back(*call);
    }
    return calls;
  }
  std::string Peer() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // UTF-8 text, as the u8path conversions here expect. A test that changes it must first call
  // Remove, or the files under the old name stay behind, and then Configure, since the log keeps
  // the path it was last given.
  std::string path_;
};

// --- the calls line ---------------------------------------------------------------------

struct CallsCase {
  std::string name;
  // True for exports that need a session: the test then calls LoggedIn before scripting the
  // replies.
  bool logged_in;
  // Given out in order, one to a request; a login takes two.
  std::vector<ScriptedReply> replies;
  std::function<CorvaneBool()> call;
  std::string export_name;
  std::vector<std::string> sent;  // operations, each to the test server
  std::string outcome;
  // "" stands for a line that shows "-".
  std::string code;
  std::string trade_no;  // "" when the line has none
};

// The buffers are dropped on return: callers look at the log or the session, not at what the
// export wrote out.
CorvaneBool Login() {
  char access[256], refresh[256], key[256], expires[32], error[1024];
  return GetTokenEx(access, refresh, key, expires, kLogin, error);
}
// The trade number holds a space and a comma on purpose, both of which the calls line has to
// escape. The payment code is one of the values EverySecret searches for.
CorvaneBool Pay() {
  char out[4096];
  return RequestMicroPay("WXPAY", "T 7,a", "130000000000000077", "0.01", "", "001", "", kLogin,
                         out);
}

// Secret values are spelled differently from one another, so a leak found in the log points to the
// field it came from.
const char kLoginReply[] = R"({"status":"0","code":"LC-secret-0001"})";
const char kTokenReply[] =
    R"({"status":"0","accessToken":"AT-secret-0001","refreshToken":"RT-secret-0001",)"
    R"("apiKey":"AK-secret-0001","expiresIn":7200})";

// The cases differ in how far a call gets. A refused login names one operation because the token
// request is not made after it; a refused payment still carries its trade number; a call that
// sends nothing shows "-" for sent.
std::vector<CallsCase> CallsCases() {
  using R = std::vector<ScriptedReply>;
  return {
      {"Login",
       false,
       R{Json(kLoginReply), Json(kTokenReply)},
       Login,
       "GetTokenEx",
       {"OAuthLogin", "GetAccessToken"},
       "ok",
       "",
       ""},
      {"RefusedLogin",
       false,
       R{Json(R"({"status":"1001","errMsg":"密码错误"})")},
       Login,
       "GetTokenEx",
       {"OAuthLogin"},
       "refused",
       "1001",
       ""},
      // The tradeNo as the caller gave it, with the space and comma written as %XX.
      {"Paid",
       true,
       R{Json(R"({"status":"0","payStatus":"Success"})")},
       Pay,
       "RequestMicroPay",
       {"RequestMicroPay"},
       "ok",
       "Success",
       "T%207%2Ca"},
      {"Declined",
       true,
       R{Json(R"({"status":"3001","errMsg":"付款码已失效"})")},
       Pay,
       "RequestMicroPay",
       {"RequestMicroPay"},
       "refused",
       "3001",
       "T%207%2Ca"},
      {"NoAnswer",
       true,
       R{{"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}},
       [] {
         // A 503 with an empty body has no status member to read, so the outcome is unknown and
         // the code is built from the HTTP status.
         char out[4096];
         return GetMemberInfo("o1", out);
       },
       "GetMemberInfo",
       {"GetMemberInfo"},
       "unknown",
       "http-503",
       ""},
      // The safe flow, which is no Guarded export, with nothing sent for want of a journal.
      {"NothingSent",
       true,
       R{},
       [] {
         // T9 is passed here, yet the case expects no tradeNo: the empty journal path ends the
         // call as invalid before any request.
         char verdict[64], out[4096];
         return TakeMicroPay("WXPAY", "T9", "130000000000000001", "0.01", "", "001", "", kLogin, "",
                             1, 3, verdict, out);
       },
       "TakeMicroPay",
       {},
       "invalid",
       "journal-unusable",
       ""},
  };
}

class CallsLine : public LogTest, public ::testing::WithParamInterface<CallsCase> {};

TEST_P(CallsLine, NamesTheExportWhatWentWhereAndTheOutcome) {
  const CallsCase& c = GetParam();
  // Exactly one calls line is expected further down, so the preparation must not add a line of its
  // own.
  if (c.logged_in) LoggedIn();
  for (const ScriptedReply& reply : c.replies) server.Script(reply);
  c.call();
  char kind[64], code[256], detail[4096];
  // Asked before the log is read, so the single line expected below also shows that asking for the
  // outcome is not logged.
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);

  const std::vector<CallLine> calls = Calls();
  ASSERT_EQ(calls.size(), 1u) << Text();
  const CallLine& line = calls[0];
  EXPECT_EQ(line.name, c.export_name);
  std::string sent;
  for (const std::string& api : c.sent) sent += (sent.empty() ? "" : ",") + api + "@" + Peer();
  EXPECT_EQ(line.fields.at("sent"), sent.empty() ? "-" : sent);
  EXPECT_TRUE(std::regex_match(line.fields.at("ms"), std::regex(R"(\d+)")));
  // What GetLastOutcome says of the call.
  EXPECT_EQ(line.fields.at("outcome"), c.outcome);
  // The case table and GetLastOutcome are both checked against the line, so the log and the API
  // cannot drift apart even if the table is edited.
  EXPECT_EQ(line.fields.at("outcome"), kind);
  EXPECT_EQ(line.fields.at("code"), c.code.empty() ? "-" : c.code);
  if (c.trade_no.empty()) {
    EXPECT_EQ(line.fields.count("tradeNo"), 0u) << Text();
  } else {
    EXPECT_EQ(line.fields.at("tradeNo"), c.trade_no);
  }
  // sent, ms, outcome and code make four and tradeNo the fifth. Adding a field to the calls line
  // fails here until this count is changed.
  EXPECT_EQ(line.fields.size(), c.trade_no.empty() ? 4u : 5u) << Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, CallsLine, ::testing::ValuesIn(CallsCases()),
                         [](const auto& info) { return info.param.name; });

// Three requests leave under one export: the payment, answered USERPAYING, then two status
// queries, the second answered Success. The line folds the repeated query into one entry ending in
// *2 instead of listing it twice.
TEST_F(LogTest, TheSafeFlowIsOneLineWithEveryStep) {
  LoggedIn();
  const std::string journal = path_ + ".journal";
  // Remove does not know the journal, so the test deletes it itself: first, so that no earlier
  // run's entries are read, and again at the end.
  std::filesystem::remove(std::filesystem::u8path(journal));
  server.Script({Json(R"({"status":"0","payStatus":"USERPAYING"})"),
                 Json(R"({"status":"0","payStatus":"USERPAYING"})"),
                 Json(R"({"status":"0","payStatus":"Success"})")});
  test::JumpClock clock;
  // The flow holds a pointer to a local object, so it must be reset before the test returns. The
  // check on the call is an EXPECT and not an ASSERT for that reason: a failure still reaches the
  // reset.
  testing::SetFlowClock(&clock);
  char verdict[64], out[4096];
  EXPECT_EQ(TakeMicroPay("WXPAY", "T5", "130000000000000001", "0.01", "", "001", "", kLogin,
                         journal.c_str(), 1, 30, verdict, out),
            1);
  testing::SetFlowClock(nullptr);
  std::filesystem::remove(std::filesystem::u8path(journal));
  const std::vector<CallLine> calls = Calls();
  ASSERT_EQ(calls.size(), 1u) << Text();
  EXPECT_EQ(calls[0].fields.at("sent"),
            "RequestMicroPay@" + Peer() + ",QueryPayStatus@" + Peer() + "*2");
  EXPECT_EQ(calls[0].fields.at("tradeNo"), "T5");
  EXPECT_EQ(calls[0].fields.at("outcome"), "ok");
}

// Logging is off in two ways: by level with a path given, and by an empty path even at debug
// level. SetUp had already configured path_ at calls level, so the check also requires that
// configuring alone creates no file.
TEST_F(LogTest, OffWritesNothing) {
  for (const LogSettings& off :
       {LogSettings{path_, LogLevel::kOff, 1024}, LogSettings{"", LogLevel::kDebug, 1024}}) {
    ConfigureLog(off);
    char access[256];
    EXPECT_EQ(GetCurrentTokenEx(access, nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path_)));
  }
}

// --- debug lines and secrets ------------------------------------------------------------

// A session in which each secret travels: the login and its code, the tokens and key it
// hands out, a payment code, the AuthCodeLogin signature, and secrets nested in replies.
class DebugLog : public LogTest {
 protected:
  // Makes five request and reply pairs in a fixed order: login, token, payment, member list,
  // AuthCodeLogin. The tests index messages and replies by that order, so a new step belongs at
  // the end.
  void SetUp() override {
    LogTest::SetUp();
    Configure(LogLevel::kDebug);
    server.Script({Json(kLoginReply), Json(kTokenReply)});
    // A fatal failure in SetUp keeps the test body from running, so no test searches a log from a
    // half-made session.
    ASSERT_EQ(Login(), 1);
    primary().softBind.custServiceID = "CS-PAY";
    primary().softBind.serviceApiGate = server.Url("/gate/pay");
    // The login fills only the primary client, so the secondary one gets a copy of its token here.
    secondary().token = primary().token;
    secondary().softBind.custServiceID = "CS-MEMBER";
    secondary().softBind.serviceApiGate = server.Url("/gate/member");
    server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
    ASSERT_EQ(Pay(), 1);
    // Secret keys at depth, in an object and in a list; "code" outside a login is a card's.
    server.Script(Json(R"({"status":"0","items":[{"openId":"o1","code":"880000000001",)"
                       R"("apiKey":"AK-secret-0002"}],"extra":{"softKey":"SK-secret-0001"}})"));
    char out[4096];
    ASSERT_EQ(GetMemberList("1", "10", "", "", out), 1);
    server.Script(Json(R"({"status":"0","phone":"13800000000","psw":"pw-secret-0002",)"
                       R"("code":"LC-secret-0002","sceneCode":"SC1"})"));
    // The authCode and the software key go out in the request, while psw and code come back in the
    // reply. This code belongs to a login and must be masked, unlike the one in the member list
    // above.
    char phone[64], psw[64], code[64];
    ASSERT_EQ(AuthCodeLogin("till", "Till", "POS-01", "13800000000", "888888",
                            "SK-secret-0003-corvane-soft-key", phone, psw, code, nullptr, out),
              1);
  }
};

TEST_F(DebugLog, ShowsEachMessageAndReplyAsJson) {
  std::vector<std::string> messages, replies;
  for (const std::string& line : LinesOf(Text())) {
    const size_t json = line.find(" json=");
    if (line.find(" message=") != std::string::npos) {
      ASSERT_NE(json, std::string::npos) << line;
      messages.push_back(line.substr(json + 6));
    } else if (line.find(" reply=") != std::string::npos) {
      ASSERT_NE(json, std::string::npos) << line;
      replies.push_back(line.substr(json + 6));
    }
  }
  ASSERT_EQ(messages.size(), 5u) << Text();
  ASSERT_EQ(replies.size(), 5u) << Text();
  EXPECT_EQ(nlohmann::json::parse(messages[0])["phone"], "***") << "the merchant's phone";
  EXPECT_EQ(nlohmann::json::parse(messages[0])["psw"], "***");
  // The appID, which a login sends as its token too, is shown where it stands as itself.
  EXPECT_EQ(nlohmann::json::parse(messages[0])["appID"], test::kAppID);
  EXPECT_EQ(nlohmann::json::parse(messages[2])["tradeNo"], "T 7,a");
  EXPECT_EQ(nlohmann::json::parse(replies[2])["payStatus"], "Success");
  EXPECT_EQ(nlohmann::json::parse(replies[3])["items"][0]["code"], "***") << "a card's code";
  EXPECT_EQ(nlohmann::json::parse(replies[3])["items"][0]["openId"], "o1");
  EXPECT_EQ(nlohmann::json::parse(replies[4])["sceneCode"], "SC1");
  // Calls lines besides: GetTokenEx, RequestMicroPay, GetMemberList, AuthCodeLogin.
  EXPECT_EQ(Calls().size(), 4u) << Text();
}

// A secret the session carried and the JSON key it travelled under.
struct SecretCase {
  std::string key;
  std::string value;
};

class EverySecret : public DebugLog, public ::testing::WithParamInterface<SecretCase> {};

// Two checks are needed. The value must be nowhere in the log, but a log that left the message out
// would pass that too, so the key must also appear with stars in place of its value.
TEST_P(EverySecret, IsMasked) {
  const std::string log = Text();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find(GetParam().value), std::string::npos) << GetParam().key << "\n" << log;
  EXPECT_NE(log.find("\"" + GetParam().key + "\":\"***\""), std::string::npos) << log;
}

// Keys repeat in the table, and test names must be unique, so the index is added: psw0, psw1,
// apiKey2.
INSTANTIATE_TEST_SUITE_P(
    Cases, EverySecret,
    ::testing::Values(
        SecretCase{"psw", "pw-secret-0001"}, SecretCase{"psw", "pw-secret-0002"},
        SecretCase{"apiKey", "AK-secret-0001"}, SecretCase{"apiKey", "AK-secret-0002"},
        SecretCase{"softKey", "SK-secret-0001"}, SecretCase{"accessToken", "AT-secret-0001"},
        SecretCase{"refreshToken", "RT-secret-0001"}, SecretCase{"authCode", "130000000000000077"},
        SecretCase{"authCode", "888888"}, SecretCase{"code", "LC-secret-0001"},
        SecretCase{"code", "LC-secret-0002"}),
    [](const auto& info) { return info.param.key + std::to_string(info.index); });

// What the requests carried outside the messages, and the AuthCodeLogin signature, never
// shows either: the envelope's token, the query's signature, the software key.
TEST_F(DebugLog, NoCredentialOfTheRequestsShows) {
  const std::string log = Text();
  std::vector<std::string> secrets = {"SK-secret-0003-corvane-soft-key"};
  for (const test::RecordedRequest& request : server.Requests()) {
    secrets.push_back(request.Query("signature"));
    const std::string token = request.EnvelopeMember("accessToken");
    // A login sends the appID as its envelope token, and the appID may be shown, so it is left out
    // of the search.
    if (token != test::kAppID) secrets.push_back(token);
  }
  // AuthCodeLogin is the last step of SetUp, hence the last request; its message holds a signature
  // of its own besides the one in the query.
  const test::RecordedRequest auth_code_login = server.Requests().back();
  const auto message = nlohmann::json::parse(auth_code_login.Message(test::kAppID));
  secrets.push_back(message["signature"]);
  for (const std::string& secret : secrets) {
    // Catches a field that was not recorded: an empty string is found in any text and a very short
    // one may occur by chance, which would look like a leak.
    ASSERT_GE(secret.size(), 6u);
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
}

// --- personal data ---------------------------------------------------------------------

// Where a person's data travels: the merchant's phone in the logins, a member's in a
// look-up and in replies, names, what a cashier searched for, card codes, landing tokens.
struct PersonalCase {
  std::string name;
  std::vector<std::string> replies;
  std::function<CorvaneBool(char* out)> call;
  std::string key;
  std::string value;
};

std::vector<PersonalCase> PersonalCases() {
  const std::string member =
      R"({"status":"0","openId":"o1","nickname":"张小明","phone":"13511112222"})";
  return {
      {"MerchantPhoneSent",
       {kLoginReply, kTokenReply},
       [](char*) {
         char access[256], refresh[256], key[256], expires[32], error[1024];
         return GetTokenEx(access, refresh, key, expires, kLogin, error);
       },
       "phone",
       "13800000000"},
      {"MerchantPhoneReplied",
       {R"({"status":"0","phone":"13912345678","psw":"x-secret-01","code":"LC-9","sceneCode":"S"})"},
       [](char* out) {
         char phone[64], psw[64], code[64];
         return AuthCodeLogin("till", "Till", "POS-01", "13700000000", "888888", "soft-key-0001",
                              phone, psw, code, nullptr, out);
       },
       "phone",
       "13912345678"},
      {"MemberPhoneLookedUp",
       {R"({"status":"0","openId":"o1"})"},
       [](char* out) { return QueryMemberOpenId("", "", "13611112222", out); },
       "phone",
       "13611112222"},
      {"MemberQrValue",
       {R"({"status":"0","openId":"o1"})"},
       [](char* out) { return QueryMemberOpenId("QR-member-0001", "", "", out); },
       "qrValue",
       "QR-member-0001"},
      {"MemberName",
       {member},
       [](char* out) { return GetMemberInfo("o1", out); },
       "nickname",
       "张小明"},
      {"MemberPhoneReplied",
       {member},
       [](char* out) { return GetMemberInfo("o1", out); },
       "phone",
       "13511112222"},
      // A cashier finds a member by the phone she gives (ASCII: the host's code page holds it).
      {"Search",
       {R"({"status":"0","items":[]})"},
       [](char* out) { return GetMemberList("1", "10", "", "13700001111", out); },
       "search",
       "13700001111"},
      {"NameInAList",
       {R"({"status":"0","items":[{"openId":"o1","nickname":"李四四","cardId":"C1"}]})"},
       [](char* out) { return GetMemberList("1", "10", "", "", out); },
       "nickname",
       "李四四"},
      {"CardCodeSent",
       {R"({"status":"0","openId":"o1","cardId":"C1","code":"880000000123"})"},
       [](char* out) { return WXCardCodeConsume("880000000123", "C1", "", "", out); },
       "code",
       "880000000123"},
      {"LandingToken",
       {R"({"status":"0","token":"LT-landing-000001","expiresIn":7200})"},
       [](char* out) { return GetWXCardLandingToken("o1", "T", "D", "C1", "", out); },
       "token",
       "LT-landing-000001"},
  };
}

class PersonalData : public LogTest, public ::testing::WithParamInterface<PersonalCase> {};

TEST_P(PersonalData, IsMaskedUnlessKept) {
  const PersonalCase& c = GetParam();
  for (const bool keep : {false, true}) {
    Remove();
    ConfigureLog({path_, LogLevel::kDebug, 1024, keep});
    LoggedIn();
    for (const std::string& reply : c.replies) server.Script(Json(reply));
    Buffer out;
    c.call(out);
    const std::string log = Text();
    ASSERT_NE(log.find(" message="), std::string::npos) << log;
    if (keep) {
      EXPECT_NE(log.find("\"" + c.key + "\":\"" + c.value + "\""), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find(c.value), std::string::npos) << log;
      EXPECT_NE(log.find("\"" + c.key + "\":\"***\""), std::string::npos) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PersonalData, ::testing::ValuesIn(PersonalCases()),
                         [](const auto& info) { return info.param.name; });

// --- the password and what earlier calls learned --------------------------------------

// A service that echoes the password in its errMsg, or as its status: masked there too
// (in the calls line's code= as well), however short, whatever the reply escapes in it.
class PasswordInErrMsg : public LogTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PasswordInErrMsg, IsMasked) {
  const std::string& password = GetParam();
  Configure(LogLevel::kDebug);
  for (const std::string& status : {std::string("1001"), password}) {
    Remove();
    server.Script(
        Json(nlohmann::json{{"status", status}, {"errMsg", "密码" + password + "错误"}}.dump()));
    const std::string login = nlohmann::json{{"phone", "13800000000"}, {"psw", password}}.dump();
    char access[256], refresh[256], key[256], expires[32], error[1024];
    EXPECT_EQ(GetTokenEx(access, refresh, key, expires, login.c_str(), error), 0);
    const std::string log = Text();
    EXPECT_NE(log.find(R"("errMsg":"密码***错误")"), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos) << log;
    ASSERT_EQ(Calls().size(), 1u) << log;
    EXPECT_EQ(Calls()[0].fields.at("code"), status == password ? "***" : status);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordInErrMsg,
                         ::testing::Values("pw-secret-0001", "q7x", "a/b\"c\\d"),
                         [](const auto& info) { return "Password" + std::to_string(info.index); });

// What a login handed out, and the password it was given, stay masked in the calls after
// it, on any thread, once the session uses other tokens.
class LearnedValues : public LogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LearnedValues, StayMaskedInALaterCall) {
  Configure(LogLevel::kDebug);
  server.Script({Json(kLoginReply), Json(kTokenReply)});
  ASSERT_EQ(Login(), 1);
  LoggedIn();  // the session's token and key are others now
  const std::vector<std::string> learned = {"pw-secret-0001", "AT-secret-0001", "RT-secret-0001",
                                            "AK-secret-0001", "LC-secret-0001"};
  std::string echo;
  for (const std::string& value : learned) echo += value + " ";
  server.Script(Json(R"({"status":"6001","errMsg":")" + echo + R"("})"));
  const auto later = [] {
    char out[4096];
    GetMemberInfo("o1", out);
  };
  if (GetParam()) {
    std::thread(later).join();
  } else {
    later();
  }
  const std::string log = Text();
  ASSERT_EQ(Calls().size(), 2u) << log;
  EXPECT_NE(log.find(R"("errMsg":"*** *** *** *** *** ")"), std::string::npos) << log;
  for (const std::string& value : learned) {
    EXPECT_EQ(log.find(value), std::string::npos) << value << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LearnedValues, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OtherThread" : "SameThread";
});

// A reply that is no JSON is not shown (what it holds is not known to be masked); a very
// long one is cut, saying how much.
TEST_F(LogTest, ShowsNoReplyItCannotMaskAndCutsAVeryLongOne) {
  Configure(LogLevel::kDebug);
  LoggedIn();
  // Some 200 KB of one string, far above the 70 KB that the logged line has to stay under.
  const std::string long_reply =
      R"({"status":"0","items":[")" + std::string(200 * 1024, 'm') + R"("]})";
  server.Script({Json("<html>accessToken=AT-secret-0009</html>"), Json(long_reply)});
  char out[4096];
  GetMemberInfo("o1", out);
  // Room for the whole reply and its terminator, so the log alone does the cutting.
  std::vector<char> big(long_reply.size() + 1);
  GetMemberInfo("o1", big.data());
  std::vector<std::string> replies;
  for (const std::string& line : LinesOf(Text())) {
    if (line.find(" reply=") != std::string::npos) replies.push_back(line);
  }
  ASSERT_EQ(replies.size(), 2u) << Text();
  // The 39 bytes are the length of the HTML reply. The size and the reason are logged in place of
  // its text.
  EXPECT_NE(replies[0].find(" outcome=unknown code=unreadable bytes=39 json=(not JSON"),
            std::string::npos)
      << replies[0];
  // Searches the whole log, not just the reply line, since the text could also leak through
  // another line of the call.
  EXPECT_EQ(Text().find("AT-secret-0009"), std::string::npos);
  EXPECT_NE(replies[1].find(" cut="), std::string::npos);
  EXPECT_LT(replies[1].size(), 70u * 1024);
  EXPECT_EQ(Calls().size(), 2u) << Text();
}

struct MaskCase {
  std::string name;
  std::string text;
  std::string api;     // the operation the text belongs to
  std::string masked;  // "" when the text is no JSON
  bool keep_personal = false;
  std::vector<MaskedValue> known = {};
};

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, WritesSecretsAsStars) {
  const MaskCase& c = GetParam();
  std::string out;
  const bool json = MaskJson(c.text, Masking{c.api, c.keep_personal, c.known}, &out);
  EXPECT_EQ(json, !c.masked.empty());
  EXPECT_EQ(out, c.masked);
}

const char kLoginApi[] = "OAuthLogin";
const char kMemberApi[] = "GetMemberInfo";

INSTANTIATE_TEST_SUITE_P(
    Cases, Mask,
    ::testing::Values(
        MaskCase{"Flat", R"({"psw":"x","openId":"1"})", kMemberApi,
                 R"({"psw":"***","openId":"1"})"},
        MaskCase{"Compacted", "{ \"a\" :\n [ 1 , true, null ] ,\"b\":{ } }", kMemberApi,
                 R"({"a":[1,true,null],"b":{}})"},
        MaskCase{"EscapedKey", R"({"ps\u0077":"x","acc\/":"y"})", kMemberApi,
                 R"({"ps\u0077":"***","acc\/":"y"})"},
        MaskCase{"AnyValue", R"({"apiKey":123,"signature":{"a":"b"},"authCode":["c"]})", kMemberApi,
                 R"({"apiKey":"***","signature":"***","authCode":"***"})"},
        MaskCase{"Deep", R"([{"x":[{"refreshToken":"r","n":"\"q\""}]}])", kMemberApi,
                 R"([{"x":[{"refreshToken":"***","n":"\"q\""}]}])"},
        // Whatever their case: a service or a host may write keys its own way.
        MaskCase{
            "AnyCase",
            R"({"Psw":"a","PASSWORD":"b","pwd":"c","ApiKEY":"d","ACCESSTOKEN":"e","x":"f"})",
            kMemberApi,
            R"({"Psw":"***","PASSWORD":"***","pwd":"***","ApiKEY":"***","ACCESSTOKEN":"***","x":"f"})"},
        MaskCase{"LoginCode", R"({"code":"LC1","Code":"LC2"})", kLoginApi,
                 R"({"code":"***","Code":"***"})"},
        // A person's data, by default and kept.
        MaskCase{"Personal",
                 R"({"nickname":"张三","Phone":"139","mobile":"1","qrValue":"q","search":"s",)"
                 R"("token":"LT1","name":"Shop","openId":"o1"})",
                 kMemberApi,
                 R"({"nickname":"***","Phone":"***","mobile":"***","qrValue":"***",)"
                 R"("search":"***","token":"***","name":"Shop","openId":"o1"})"},
        MaskCase{"PersonalKept", R"({"nickname":"张三","phone":"139","psw":"x"})", kMemberApi,
                 R"({"nickname":"张三","phone":"139","psw":"***"})", true},
        MaskCase{"CardCode", R"({"code":"880000000001"})", "WXCardCodeConsume",
                 R"({"code":"***"})"},
        MaskCase{"CardCodeKept", R"({"code":"880000000001"})", "WXCardCodeConsume",
                 R"({"code":"880000000001"})", true},
        MaskCase{"TemplateCode", R"({"code":"OPENTM001"})", "AddTemplate",
                 R"({"code":"OPENTM001"})"},
        // Values met before, inside any string, however it is escaped, and in a number.
        MaskCase{"KnownInAString",
                 R"({"errMsg":"bad pw-secret-1 given","n":"x"})",
                 kMemberApi,
                 R"({"errMsg":"bad *** given","n":"x"})",
                 false,
                 {{"pw-secret-1", true}}},
        MaskCase{"KnownEscaped",
                 R"({"errMsg":"p\u0077-secret-1\n"})",
                 kMemberApi,
                 R"({"errMsg":"***\n"})",
                 false,
                 {{"pw-secret-1", true}}},
        MaskCase{"KnownInANumber",
                 R"({"n":[912345678]})",
                 kMemberApi,
                 R"({"n":["***"]})",
                 false,
                 {{"12345678"}}},
        MaskCase{"ShortPassword",
                 R"({"errMsg":"密码q7x错误"})",
                 kMemberApi,
                 R"({"errMsg":"密码***错误"})",
                 false,
                 {{"q7x", true}}},
        MaskCase{"ShortOtherValue",
                 R"({"errMsg":"abc"})",
                 kMemberApi,
                 R"({"errMsg":"abc"})",
                 false,
                 {{"abc"}}},
        MaskCase{"NotJson", R"(<html>accessToken=AT1</html>)", kMemberApi, ""},
        MaskCase{"Unfinished", R"({"accessToken":"AT1")", kMemberApi, ""},
        MaskCase{"TrailingText", R"({"a":1} {"accessToken":"AT1"})", kMemberApi, ""},
        // What the reply's reader refuses is not shown either; an underflow it reads.
        MaskCase{"NumberPastADouble", R"({"accessToken":"AT1","n":[1e400]})", kMemberApi, ""},
        MaskCase{"LongNumberPastADouble", "{\"n\":-" + std::string(400, '9') + "}", kMemberApi, ""},
        MaskCase{"Underflow", R"({"n":1e-400,"apiKey":"K"})", kMemberApi,
                 R"({"n":1e-400,"apiKey":"***"})"},
        MaskCase{"LoneHighSurrogate", R"({"accessToken":"AT1","n":"\ud800x"})", kMemberApi, ""},
        MaskCase{"LoneLowSurrogate", R"({"a":{"\udc00":1}})", kMemberApi, ""},
        MaskCase{"SurrogatePair", R"({"\ud83d\ude00":"\ud83d\ude00"})", kMemberApi,
                 R"({"\ud83d\ude00":"\ud83d\ude00"})"},
        MaskCase{"LaxNumber", R"({"n":1.2.3})", kMemberApi, ""},
        MaskCase{"Scalar", R"( "accessToken" )", kMemberApi, R"("accessToken")"}),
    [](const auto& info) { return info.param.name; });

// --- a fresh library: the first call, the header line ------------------------------------

// The library as a host process first finds it: nothing loaded, its settings file named by
// CORVANE_CONFIG and read by the first call, which sets up the log.
class FreshLibrary : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    folder_ = std::filesystem::temp_directory_path() / ("corvane_log_fresh_" + TestName());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    log_ = (folder_ / "corvane.log").string();
    settings_ = (folder_ / "corvane.ini").string();
  }
  void TearDown() override {
    test::UnsetEnvironment("CORVANE_CONFIG");
    ConfigureLog({});
    testing::ResetLibrary(server.Url());
    std::filesystem::remove_all(folder_);
    ClientTest::TearDown();
  }
  // Writes the settings file (its [service] to the test server, [log] at level calls to
  // log_, and extra) and unloads the library, as a process that has made no call yet.
  void Fresh(const std::string& extra = {}, const std::string& log = {}) {
    std::ofstream(settings_) << "[service]\nendpoint=http://127.0.0.1:" << server.port()
                             << "\n[log]\nlevel=calls\nfile=" << (log.empty() ? log_ : log) << "\n"
                             << extra;
    test::SetEnvironment("CORVANE_CONFIG", settings_);
    ConfigureLog({});
    UnloadLibraryState();
  }
  std::vector<CallLine> Calls() const {
    std::vector<CallLine> calls;
    for (const std::string& line : LinesOf(ReadFile(log_))) {
      if (auto call = ParseCallLine(line)) calls.push_back(*call);
    }
    return calls;
  }

  std::filesystem::path folder_;
  std::string log_;
  std::string settings_;
};

struct FirstCallCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  std::function<CorvaneBool(const std::string& folder)> call;
  std::string outcome;
};

std::vector<FirstCallCase> FirstCallCases() {
  return {
      {"GetTokenEx",
       {Json(kLoginReply), Json(kTokenReply)},
       [](const std::string&) { return Login(); },
       "ok"},
      {"ResolvePendingPays",
       {},
       [](const std::string& folder) {
         char out[4096];
         return ResolvePendingPays((folder + "/journal.txt").c_str(), kLogin, out);
       },
       "ok"},
      {"GetCurrentTokenEx",
       {},
       [](const std::string&) {
         char access[256];
         return GetCurrentTokenEx(access, nullptr, nullptr, nullptr);
       },
       "ok"},
  };
}

class FirstCall : public FreshLibrary, public ::testing::WithParamInterface<FirstCallCase> {};

TEST_P(FirstCall, IsInTheLog) {
  const FirstCallCase& c = GetParam();
  Fresh();
  for (const ScriptedReply& reply : c.replies) server.Script(reply);
  EXPECT_EQ(c.call(folder_.string()), 1);
  const std::vector<CallLine> calls = Calls();
  ASSERT_EQ(calls.size(), 1u) << ReadFile(log_);
  EXPECT_EQ(calls[0].name, c.name);
  EXPECT_EQ(calls[0].fields.at("outcome"), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstCall, ::testing::ValuesIn(FirstCallCases()),
                         [](const auto& info) { return info.param.name; });

// A log that cannot be written (its name is a folder's) is noted by the first call.
TEST_F(FreshLibrary, TheFirstCallNotesALogThatCannotBeWritten) {
  const std::string folder = (folder_ / "a-folder").string();
  std::filesystem::create_directories(folder);
  Fresh({}, folder);
  char access[256];
  EXPECT_EQ(GetCurrentTokenEx(access, nullptr, nullptr, nullptr), 1);
  Buffer kind, code, detail;
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_EQ(detail.text(), "the diagnostic log " + folder + " cannot be written");
}

// The header's name=value fields; nothing when the line is not one.
std::optional<std::map<std::string, std::string>> ParseHeaderLine(const std::string& line) {
  static const std::regex kForm(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} thread=\d+ library((?: [a-z_]+=[^ =]+)+)$)");
  std::smatch match;
  if (!std::regex_match(line, match, kForm)) return std::nullopt;
  std::map<std::string, std::string> fields;
  std::istringstream words(match[1]);
  for (std::string field; words >> field;) {
    const size_t equals = field.find('=');
    fields[field.substr(0, equals)] = field.substr(equals + 1);
  }
  return fields;
}

// The first line says what the process runs with; never the proxy's credentials, and once.
TEST_F(FreshLibrary, TheHeaderLineNamesVersionProcessSettingsEndpointAndProxy) {
  struct HeaderCase {
    std::string name;
    std::string extra;                                 // more of the settings file
    std::string proxy;                                 // the header's proxy field
    std::map<std::string, std::string> meanings = {};  // the lists the file names
  };
  for (const HeaderCase& c : std::vector<HeaderCase>{
           {"Direct", "", "-"},
           {"Proxy", "[proxy]\nurl=http://till07:s3cr%2Fet-PW@127.0.0.1:3128\n", "127.0.0.1:3128"},
           {"Ipv6Proxy", "[proxy]\nurl=http://till07:s3cr%2Fet-PW@[::1]:3128\n", "[::1]:3128"},
           {"Meanings",
            "[meanings]\npaid_states = TRADE_SUCCESS; TRADE_REFUND\ntrade_no_taken_codes = none\n",
            "-",
            {{"paid_states", "TRADE_SUCCESS;TRADE_REFUND"}, {"trade_no_taken_codes", "none"}}},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    Fresh(c.extra);
    char access[256];
    for (int i = 0; i < 2; ++i) EXPECT_EQ(GetCurrentTokenEx(access, nullptr, nullptr, nullptr), 1);
    const std::string text = ReadFile(log_);
    const std::vector<std::string> lines = LinesOf(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    const auto header = ParseHeaderLine(lines[0]);
    ASSERT_TRUE(header) << lines[0];
    // The meanings in force: the build's, but for what the file names.
    std::map<std::string, std::string> expected = {
        {"version", LibraryVersion()},
        {"pid", std::to_string(port::CurrentProcessId())},
        {"settings", settings_},
        {"endpoint", "http://127.0.0.1:" + std::to_string(server.port())},
        {"proxy", c.proxy},
        {"paid_states", "Success;Refund"},
        {"not_paid_states", "Revoked"},
        {"declined_codes", "2001;2002;3001;3002;3007;3009;3011"},
        {"order_unknown_codes", "3003"},
        {"trade_no_taken_codes", "3004"}};
    for (const auto& [list, words] : c.meanings) expected[list] = words;
    EXPECT_EQ(*header, expected);
    EXPECT_TRUE(ParseCallLine(lines[1]) && ParseCallLine(lines[2])) << text;
    for (const char* credential : {"till07", "s3cr", "et-PW"}) {
      EXPECT_EQ(text.find(credential), std::string::npos) << credential << "\n" << text;
    }
  }
}

// Each file the cap starts begins with the header too: FILE.1 may be all support gets.
TEST_F(LogTest, EachFileStartsWithTheHeader) {
  ConfigureLog({path_, LogLevel::kCalls, 1}, {{"version", "9.9.9"}, {"proxy", ""}});
  for (int i = 0; i < 40; ++i) {
    char access[256];
    ASSERT_EQ(GetCurrentTokenEx(access, nullptr, nullptr, nullptr), 1);
  }
  for (const std::string& text : {ReadFile(path_ + ".1"), Text()}) {
    const std::vector<std::string> lines = LinesOf(text);
    ASSERT_GT(lines.size(), 2u) << text;
    const auto header = ParseHeaderLine(lines[0]);
    ASSERT_TRUE(header) << text;
    EXPECT_EQ(*header, (std::map<std::string, std::string>{{"version", "9.9.9"}, {"proxy", "-"}}));
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(ParseCallLine(lines[i])) << lines[i];
  }
}

// --- the file: its cap, a file that cannot be written, several threads -------------------

TEST_F(LogTest, MovesAFullFileAsideToDotOne) {
  // A name beyond ASCII, as a till may keep its log under, where the file system takes one
  // (Wine on a host without a UTF-8 locale cannot name such a file).
  const std::filesystem::path wide =
      std::filesystem::temp_directory_path() / std::filesystem::u8path("corvane_日志_cap.log");
  // The stream is a temporary that closes at the end of the condition, so the probe file is no
  // longer open when it is removed.
  if (std::ofstream(wide).good()) {
    std::filesystem::remove(wide);
    // Clears the files under the old name while path_ still holds it, because TearDown will only
    // know the new one.
    Remove();
    const std::u8string name = wide.u8string();
    // Copies the UTF-8 bytes one by one, since a u8string does not convert to a std::string.
    path_.assign(name.begin(), name.end());
  }
  // A cap of 1 KB holds about 12 lines of 80 bytes, so 40 calls fill the log more than twice.
  Configure(LogLevel::kCalls, 1);
  constexpr int kCalls = 40;  // each line some 80 bytes: two moves or more
  for (int i = 0; i < kCalls; ++i) {
    char access[256];
    ASSERT_EQ(GetCurrentTokenEx(access, nullptr, nullptr, nullptr), 1);
  }
  const std::string current = Text();
  const std::string older = ReadFile(path_ + ".1");
  EXPECT_LE(current.size(), 1024u);
  EXPECT_LE(older.size(), 1024u);
  // The file is moved when the next line would no longer fit, so the moved one falls short of the
  // cap by less than a line; 200 bytes leaves a margin over the usual 80.
  EXPECT_GT(older.size(), 1024u - 200u);
  size_t lines = 0;
  for (const std::string& text : {older, current}) {
    ASSERT_FALSE(text.empty());
    // Both files end on a newline and each of their lines parses, so a move falls between lines
    // and does not split one.
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : LinesOf(text)) {
      EXPECT_TRUE(ParseCallLine(line)) << line;
      ++lines;
    }
  }
  // The oldest lines went with the .1 that the second move replaced.
  EXPECT_LT(lines, static_cast<size_t>(kCalls));
}

// A call with its result, output and outcome, which must stay as they are when the log cannot be
// written.
struct UnwritableCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  std::function<CorvaneBool(char* out)> call;
  CorvaneBool result;
  std::string out;  // what the call writes into its buffer
  std::string kind;
  std::string detail;  // the call's own detail, before the note
};

std::vector<UnwritableCase> UnwritableCases() {
  using R = std::vector<ScriptedReply>;
  // Expected back byte for byte in the caller's buffer.
  const std::string member = R"({"status":"0","errMsg":"","openId":"o1"})";
  return {
      {"Answered", R{Json(member)}, [](char* out) { return GetMemberInfo("o1", out); }, 1, member,
       "ok", ""},
      {"Refused", R{Json(R"({"status":"6001","errMsg":"no such member"})")},
       [](char* out) { return GetMemberInfo("o1", out); }, 0, "6001:no such member", "refused",
       "the service refused: 6001 no such member"},
  };
}

class UnwritableLog : public LogTest, public ::testing::WithParamInterface<UnwritableCase> {};

// The log's folder does not exist, so opening it fails. At debug level a call has several lines to
// write, yet its detail carries a single note, and the next call carries none.
TEST_P(UnwritableLog, IsNotedOnceAndChangesNothingElse) {
  const UnwritableCase& c = GetParam();
  LoggedIn();
  const std::string missing =
      (std::filesystem::temp_directory_path() / "corvane-no-such-folder" / "corvane.log").string();
  ConfigureLog({missing, LogLevel::kDebug, 1024});
  const std::string note = "the diagnostic log " + missing + " cannot be written";
  for (int round = 0; round < 3; ++round) {
    // Configured again before the third call: it notes the log once more.
    if (round == 2) ConfigureLog({missing, LogLevel::kDebug, 1024});
    for (const ScriptedReply& reply : c.replies) server.Script(reply);
    Buffer out;
    EXPECT_EQ(c.call(out), c.result);
    EXPECT_EQ(out.text(), c.out);
    Buffer kind, code, detail;
    ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
    EXPECT_EQ(kind.text(), c.kind);
    // For the refused case, rounds 0 and 2 expect "the service refused: 6001 no such member; "
    // followed by the note, and round 1 the refusal alone. With no detail of its own, the call
    // shows the note without the separator.
    const std::string expected =
        round == 1 ? c.detail : (c.detail.empty() ? note : c.detail + "; " + note);
    EXPECT_EQ(detail.text(), expected) << "call " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwritableLog, ::testing::ValuesIn(UnwritableCases()),
                         [](const auto& info) { return info.param.name; });

// Each thread writes 200 lines, 800 in all. At some 80 bytes a line that is about 64 KB, well
// under the default cap, so all of them are still in the one file.
TEST_F(LogTest, LinesOfSeveralThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kCallsEach; ++i) {
        char access[256];
        GetCurrentTokenEx(access, nullptr, nullptr, nullptr);
        SetTokenEx("", "", "", "");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = LinesOf(Text());
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kThreads * kCallsEach));
  std::map<std::string, int> threads_seen;
  for (const std::string& line : lines) {
    const std::optional<CallLine> call = ParseCallLine(line);
    // A line mixed with another thread's text fails the anchored pattern, while a lost line would
    // already show in the count above.
    ASSERT_TRUE(call) << line;
    EXPECT_TRUE(call->name == "GetCurrentTokenEx" || call->name == "SetTokenEx") << line;
    // The key is the text from "thread=" to the next space. Four different keys must come out, one
    // for each thread started.
    ++threads_seen[line.substr(line.find("thread="),
                               line.find(' ', line.find("thread=")) - line.find("thread="))];
  }
  EXPECT_EQ(threads_seen.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace corvane
