// GetLastOutcome: after each kind of ending, the kind and code a program decides from, plain
// ASCII whatever the host's code page, and a detail for a person.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::HttpReply;
using test::Json;
using test::ScriptedReply;

const char kLogin[] = R"({"phone":"1","psw":"2"})";

struct OutcomeCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  // Runs the call against a logged-in library whose gateways are the test server's.
  std::function<CorvaneBool()> call;
  CorvaneBool result;
  std::string kind;
  std::string code;
};

CorvaneBool MemberInfo() {
  char out[4096];
  return GetMemberInfo("o1", out);
}
CorvaneBool Pay() {
  char out[4096];
  return RequestMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "商品", "001", "", kLogin,
                         out);
}

std::vector<OutcomeCase> Cases() {
  using R = std::vector<ScriptedReply>;
  const std::string member = R"({"status":"0","errMsg":"","openId":"o1","nickname":"王小明"})";
  return {
      {"Accepted", R{Json(member)}, MemberInfo, 1, "ok", ""},
      {"Paid", R{Json(R"({"status":"0","payStatus":"Success"})")}, Pay, 1, "ok", "Success"},
      {"NotFinalYet", R{Json(R"({"status":"0","payStatus":"USERPAYING"})")}, Pay, 0, "ok",
       "USERPAYING"},
      {"Refused", R{Json(R"({"status":"6001","errMsg":"会员不存在"})")}, MemberInfo, 0, "refused",
       "6001"},
      {"RefusedPayment", R{Json(R"({"status":"3001","errMsg":"付款码已失效"})")}, Pay, 0, "refused",
       "3001"},
      {"NoStatus", R{Json(R"({"errMsg":"?"})")}, MemberInfo, 0, "unknown", "unreadable"},
      {"NotJson", R{Json("<html>busy</html>")}, Pay, 0, "unknown", "unreadable"},
      // A C caller would read "Success" out of "Success\u0000": no readable reply at all.
      {"NulInAText", R{Json(R"({"status":"0","payStatus":"Success\u0000"})")}, Pay, 0, "unknown",
       "unreadable"},
      {"HttpError", R{{"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"}}, Pay, 0,
       "unknown", "http-503"},
      {"ClosedBeforeTheReply", R{{""}}, Pay, 0, "unknown", "closed"},
      {"ClosedMidReply", R{{"HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"sta"}}, MemberInfo, 0,
       "unknown", "closed"},
      {"Garbage", R{{"garbage that is no HTTP\r\n\r\n"}}, MemberInfo, 0, "unknown", "unreadable"},
      {"NobodyListens", R{},
       [] {
         uint16_t closed_port;
         {
           test::TestServer gone;
           closed_port = gone.port();
         }
         Library().secondary->softBind.serviceApiGate =
             "http://127.0.0.1:" + std::to_string(closed_port) + "/gate/member";
         return MemberInfo();
       },
       0, "unknown", "connect"},
      // The peer answers the hello with a fatal handshake_failure alert.
      {"NoSuchHost", R{},
       [] {
         Library().secondary->softBind.serviceApiGate = "http://no-such-host.invalid:1/gate";
         return MemberInfo();
       },
       0, "unknown", "resolve"},
      {"TlsRefused",
       R{{std::string("\x15\x03\x03\x00\x02\x02\x28", 7), false,
          /*read_request=*/false}},
       [] {
         std::string& gate = Library().secondary->softBind.serviceApiGate;
         gate.replace(0, 4, "https");
         return MemberInfo();
       },
       0, "unknown", "tls"},
      {"GatewayNoUrl", R{},
       [] {
         Library().secondary->softBind.serviceApiGate = "ftp://127.0.0.1/gate";
         return MemberInfo();
       },
       0, "invalid", "url"},
      // Before any login discovery is refused, and the payment takes its outcome.
      {"DiscoveryRefused", R{Json(R"({"status":"4010","errMsg":"token"})")},
       [] {
         Library().primary->softBind.custServiceID.clear();
         return Pay();
       },
       0, "refused", "4010"},
      {"DiscoveryFindsNothing", R{Json(R"({"status":"0","errMsg":"","items":[]})")},
       [] {
         Library().primary->softBind.custServiceID.clear();
         return Pay();
       },
       0, "refused", "no-record"},
      // The limit stays for GetLastOutcome, whose own outputs fit it.
      {"OutputLimit",
       R{Json(R"({"status":"0","errMsg":"","pad":")" + std::string(600, 'p') + "\"}")},
       [] {
         SetOutputLimit(300);
         return MemberInfo();
       },
       0, "invalid", "output-limit"},
  };
}

class LastOutcome : public test::ClientTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LastOutcome, NamesTheKindAndCodeOfTheCallBefore) {
  LoggedIn();
  for (ScriptedReply& reply : std::vector<ScriptedReply>(GetParam().replies)) {
    server.Script(std::move(reply));
  }
  SetOutputLimit(0);  // a call of its own: the case's call must override it
  EXPECT_EQ(GetParam().call(), GetParam().result);

  char kind[16] = "x", code[64] = "x", detail[2048] = "x";
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_STREQ(kind, GetParam().kind.c_str());
  EXPECT_STREQ(code, GetParam().code.c_str()) << detail;
  if (GetParam().kind != "ok") {
    EXPECT_STRNE(detail, "") << "a failure says why";
  }
  for (const char* text : {kind, code}) {
    for (const char* p = text; *p; ++p) EXPECT_LT(static_cast<unsigned char>(*p), 0x80) << text;
  }

  // It reports the call before it, not itself: asked again, it says the same.
  char again[16] = "";
  ASSERT_EQ(GetLastOutcome(again, nullptr, nullptr), 1);
  EXPECT_STREQ(again, kind);
  SetOutputLimit(0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LastOutcome, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(LastOutcomeThreads, ANewThreadHasNoCallYet) {
  char kind[16] = "x", code[16] = "x", detail[256] = "";
  CorvaneBool result = 1;
  std::thread([&] { result = GetLastOutcome(kind, code, detail); }).join();
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(kind, "");
  EXPECT_STREQ(code, "");
  EXPECT_STRNE(detail, "");
}

TEST(LastOutcomeThreads, EachThreadKeepsItsOwn) {
  SetOutputLimit(0);  // ok, on this thread
  char there[16] = "";
  std::thread([&] {
    char a[64], b[64], c[64], d[64];
    SetTokenEx("an-access-token-of-32-characters", "r", "k", "7200");
    SetOutputLimit(16);  // the access token does not fit
    GetCurrentTokenEx(a, b, c, d);
    GetLastOutcome(there, nullptr, nullptr);
    SetOutputLimit(0);
    GetCurrentTokenEx(a, b, c, d);
  }).join();
  EXPECT_STREQ(there, "invalid");
  char kind[16] = "";
  ASSERT_EQ(GetLastOutcome(kind, nullptr, nullptr), 1);
  EXPECT_STREQ(kind, "ok");
}

}  // namespace
}  // namespace corvane
