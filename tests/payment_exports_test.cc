/*
 * Runs the payment, pay-configuration and authorisation-code login exports against a scripted
 * server and checks three things: the result, what lands in the caller's buffers, and the message
 * that went out. Each test scripts its replies first, makes the call, then reads the recorded
 * request back from the fixture's server. The payment calls share one table of rows, so a rule for
 * replies is written once and run against every row. Buffers that a call must leave alone are
 * checked with untouched(), which is a different outcome from receiving an empty text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

class PrimaryExports : public test::ClientTest {
 protected:
  // The base class sets up first, then the session is put in place, because the expected messages
  // carry a logged-in token.
  void SetUp() override {
    ClientTest::SetUp();
    LoggedIn();
  }
  // The message text of the last request, under the session key.
  std::string LastMessage() { return server.Last().Message(test::kApiKey); }
  // Opens the JSON object and ends in a comma, so whatever is appended must go on with a member
  // and close the brace. Messages are compared as whole strings, which makes member order and
  // spacing part of the expectation.
  std::string Head() {
    return std::string(R"({"appID":")") + test::kAppID +
           R"(","appName":"Hestal","accessToken":"TOKEN-1",)";
  }
};

// --- payments ---------------------------------------------------------------------------

struct PaymentExport {
  std::string api;
  // All arguments but the output buffer are already bound, so exports with different signatures
  // can share the same tests.
  std::function<CorvaneBool(char* out)> call;
  std::string message_tail;  // after the common head
  // True where a payStatus other than "Success" turns an accepted reply (status "0") into a
  // failure; false where payStatus has no effect on the result.
  bool reads_pay_status;
};

// One row per export. The null gateParams of QueryPayStatus is expected in the message as an empty
// string, just like the "" passed to the revoke and refund calls.
std::vector<PaymentExport> Payments() {
  // The lambdas copy this pointer, and a string literal outlives the function, so the rows stay
  // usable after the return. A capture by reference would dangle. Neither value appears in the
  // expected messages.
  const char* login = R"({"phone":"1","psw":"2"})";
  return {
      {"RequestMicroPay",
       [=](char* out) {
         // The subject goes in through test::Ansi, while the expected message holds the plain
         // literal, so the row also checks the text conversion. The temporary string lives until
         // the call returns, which keeps its c_str() valid.
         return RequestMicroPay("WXPAY", "T-1", "130000000000000001", "0.01",
                                test::Ansi("苹果").c_str(), "001", "g=1", login, out);
       },
       R"("custServiceID":"CS-PAY","channel":"WXPAY","tradeNo":"T-1",)"
       R"("authCode":"130000000000000001","totalFee":"0.01","subject":"苹果",)"
       R"("operator":"001","gateParams":"g=1","extendParams":"","encryptMsg":null})",
       true},
      {"QueryPayStatus",
       [=](char* out) { return QueryPayStatus("WXPAY", "T-1", nullptr, login, out); },
       R"("custServiceID":"CS-PAY","channel":"WXPAY","tradeNo":"T-1","gateParams":"",)"
       R"("extendParams":"","encryptMsg":null})",
       true},
      {"RevokePayOrder",
       [=](char* out) {
         return RevokePayOrder("WXPAY", "T-1", test::Ansi("顾客取消").c_str(), "001", "", login,
                               out);
       },
       R"("custServiceID":"CS-PAY","channel":"WXPAY","tradeNo":"T-1","reason":"顾客取消",)"
       R"("operator":"001","gateParams":"","extendParams":"","encryptMsg":null})",
       false},
      {"RefundPayOrder",
       [=](char* out) {
         return RefundPayOrder("WXPAY", "T-1", "R-1", "0.01", test::Ansi("退货").c_str(), "001", "",
                               login, out);
       },
       R"("custServiceID":"CS-PAY","channel":"WXPAY","tradeNo":"T-1","refundNo":"R-1",)"
       R"("refundFee":"0.01","reason":"退货","operator":"001","gateParams":"",)"
       R"("extendParams":"","encryptMsg":null})",
       false},
  };
}

class Payment : public PrimaryExports, public ::testing::WithParamInterface<PaymentExport> {
 protected:
  CorvaneBool Call(Buffer& out) { return GetParam().call(out); }
};

TEST_P(Payment, SendsItsMessageToThePaymentGateway) {
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  Buffer out;
  EXPECT_EQ(Call(out), 1);
  // Success is told by the result alone; these calls write no text for it.
  EXPECT_TRUE(out.untouched());
  const test::RecordedRequest request = server.Last();
  // Exactly one request: the service ID "CS-PAY" is already in the session, so no discovery comes
  // first.
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(request.Path(), "/gate/pay");
  EXPECT_EQ(request.EnvelopeMember("api"), GetParam().api);
  EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kToken);
  EXPECT_EQ(LastMessage(), Head() + GetParam().message_tail);
}

TEST_P(Payment, OtherPayStatusIsAFailureThatNamesIt) {
  server.Script(Json(R"({"status":"0","payStatus":"USERPAYING"})"));
  Buffer out;
  // The same reply splits the rows: with "USERPAYING", RequestMicroPay returns 0 and hands out
  // that word, while RefundPayOrder returns 1 and writes nothing.
  if (GetParam().reads_pay_status) {
    EXPECT_EQ(Call(out), 0);
    EXPECT_EQ(out.text(), "USERPAYING");
  } else {
    EXPECT_EQ(Call(out), 1);
    EXPECT_TRUE(out.untouched());
  }
}

TEST_P(Payment, MissingPayStatusGivesAnEmptyText) {
  server.Script(Json(R"({"status":"0"})"));
  Buffer out;
  EXPECT_EQ(Call(out), GetParam().reads_pay_status ? 0 : 1);
  // Tells an empty text that was written from a buffer never written to; text() alone would not
  // show that the call had stored its terminator.
  EXPECT_EQ(out.untouched(), !GetParam().reads_pay_status);
  if (GetParam().reads_pay_status) {
    EXPECT_EQ(out.text(), "");
  }
}

TEST_P(Payment, FailuresGiveTheBareErrMsg) {
  // Status is judged before payStatus, and a missing status counts as a refusal, so the fourth
  // reply fails despite its payStatus "Success". An unparseable body gives a fixed text, and an
  // HTTP 500 counts as a failed connection even though its body is valid JSON.
  const std::vector<std::pair<test::ScriptedReply, std::string>> cases{
      {Json(R"({"status":"1","errMsg":"付款码已失效"})"), "付款码已失效"},
      {Json(R"({"errMsg":"no status"})"), "no status"},
      // A refusal whose errMsg reads "Success" is still a refusal.
      {Json(R"({"status":"1","errMsg":"Success"})"), "Success"},
      {Json(R"({"errMsg":"Success","payStatus":"Success"})"), "Success"},
      {Json("garbage"), "意外未知错误"},
      {{test::HttpReply("{}", 500, "Oops")}, test::kConnectionFailed},
  };
  for (const auto& [reply, error] : cases) {
    server.Script(reply);
    // A fresh buffer for each case, so text left by the one before cannot satisfy the check.
    Buffer out;
    EXPECT_EQ(Call(out), 0);
    EXPECT_EQ(out.text(), error);
  }
}

// The export's name becomes the test's suffix; gtest needs these to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, Payment, ::testing::ValuesIn(Payments()),
                         [](const auto& info) { return info.param.api; });

// --- pay configuration ------------------------------------------------------------------

constexpr char kOpen[] = R"({"status":"0","errMsg":"","items":[{"channel":"WXPAY"}]})";
// Accepted, but with no channel listed: GetPayConfig returns 1 for it, whereas GetPayConfigEx
// returns 0 with "NotOpen".
constexpr char kClosed[] = R"({"status":"0","errMsg":"","items":[]})";

TEST_F(PrimaryExports, GetPayConfigSendsTheCallersCustServiceID) {
  server.Script(Json(kClosed));
  Buffer config, error;
  EXPECT_EQ(GetPayConfig("CS-OTHER", "ALIPAY", config, "", error), 1);
  // The reply is handed out whole, status and errMsg included, not just its items.
  EXPECT_EQ(config.text(), kClosed);
  EXPECT_TRUE(error.untouched());
  EXPECT_EQ(server.Last().Path(), "/gate/pay");
  EXPECT_EQ(LastMessage(),
            Head() + R"("custServiceID":"CS-OTHER","channel":"ALIPAY","encryptMsg":null})");
}

TEST_F(PrimaryExports, GetPayConfigFailuresLeaveTheConfigurationBufferAlone) {
  // The second reply carries items and the text "Success", yet its status "9" decides: the text
  // goes to the error buffer and no configuration is handed out.
  const std::vector<std::pair<test::ScriptedReply, std::string>> cases{
      {Json(R"({"status":"9","errMsg":"渠道未开通"})"), "渠道未开通"},
      {Json(R"({"status":"9","errMsg":"Success","items":[1]})"), "Success"},
      {Json(R"({"errMsg":"Success"})"), "Success"},
      {Json("<html>"), "意外未知错误"},
      {{""}, test::kConnectionFailed},
  };
  for (const auto& [reply, text] : cases) {
    server.Script(reply);
    Buffer config, error;
    EXPECT_EQ(GetPayConfig("CS", "WXPAY", config, "", error), 0);
    EXPECT_EQ(error.text(), text);
    EXPECT_TRUE(config.untouched());
  }
}

struct PayConfigExCase {
  std::string name;
  std::string reply;
  CorvaneBool result;
  std::string out;  // empty: untouched
};

class PayConfigEx : public PrimaryExports, public ::testing::WithParamInterface<PayConfigExCase> {};

TEST_P(PayConfigEx, TellsWhetherTheChannelIsOpen) {
  server.Script(Json(GetParam().reply));
  Buffer out;
  EXPECT_EQ(GetPayConfigEx("WXPAY", out), GetParam().result);
  // Because an empty expectation stands for an untouched buffer, a row cannot ask for an empty
  // text that was written.
  if (GetParam().out.empty()) {
    EXPECT_TRUE(out.untouched());
  } else {
    EXPECT_EQ(out.text(), GetParam().out);
  }
  EXPECT_EQ(LastMessage(),
            Head() + R"("custServiceID":"CS-PAY","channel":"WXPAY","encryptMsg":null})");
}

// Open needs status "0" and a non-empty items array. An object such as {"a":1} does not count, and
// a refusal wins over a filled array. The reply "[]" is valid JSON but not an object, so it is
// reported as unreadable, not as "NotOpen".
INSTANTIATE_TEST_SUITE_P(
    Cases, PayConfigEx,
    ::testing::Values(
        PayConfigExCase{"Open", kOpen, 1, ""}, PayConfigExCase{"NoItem", kClosed, 0, "NotOpen"},
        PayConfigExCase{"ItemsMissing", R"({"status":"0"})", 0, "NotOpen"},
        PayConfigExCase{"ItemsNotArray", R"({"status":"0","items":{"a":1}})", 0, "NotOpen"},
        PayConfigExCase{"Refused", R"({"status":"7","errMsg":"无权限"})", 0, "无权限"},
        PayConfigExCase{"RefusedWithSuccessText",
                        R"({"status":"7","errMsg":"Success","items":[{"channel":"WXPAY"}]})", 0,
                        "Success"},
        PayConfigExCase{"Unreadable", "[]", 0, "意外未知错误"}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrimaryExports, GetPayConfigExReportsAFailedDiscoveryBare) {
  // Without a service ID the call has to discover one before it can ask for the configuration.
  primary().softBind.custServiceID.clear();
  server.Script(Json(kClosed));  // the discovery reply: no record
  Buffer out;
  EXPECT_EQ(GetPayConfigEx("WXPAY", out), 0);
  EXPECT_EQ(out.text(), "服务列表为空");
  // The failed discovery ends the call; no configuration request follows it.
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Last().EnvelopeMember("api"), "GetCustServiceList");
}

TEST_F(PrimaryExports, GetPayConfigExDiscoversFirstWhenNeeded) {
  primary().softBind.custServiceID.clear();
  // Replies are used in order: discovery, then configuration. The gate points back at the test
  // server under its own path, so "/gate/new" below proves that the discovered address was used in
  // place of "/gate/pay".
  server.Script({Json(R"({"status":"0","items":[{"custServiceID":"CS-NEW","serviceApiGate":")" +
                      server.Url("/gate/new") + R"("}]})"),
                 Json(kOpen)});
  Buffer out;
  EXPECT_EQ(GetPayConfigEx("WXPAY", out), 1);
  EXPECT_EQ(server.Last().Path(), "/gate/new");
  EXPECT_NE(LastMessage().find(R"("custServiceID":"CS-NEW")"), std::string::npos);
}

// --- authorisation-code login -----------------------------------------------------------

constexpr char kSoftKey[] = "sk-0123456789abcdefghij";
// sha1sum of `openssl enc -aes-256-cbc -base64 -A` over appID+"ab"+"c"+"id"+phone+code+key,
// with test::kKnownAnswerAppID.
constexpr char kAuthSignature[] = "673FA79347B6785612B1217DED1281E925F541E3";

TEST_F(PrimaryExports, AuthCodeLoginSignsTheJoinedInputsAndHandsOutTheAccount) {
  // The signature covers the appID, so the known answer holds only with this one.
  primary().appID = test::kKnownAnswerAppID;
  const RAccessToken before = primary().token;
  server.Script(Json(
      R"({"status":"0","phone":"13800000000","psw":"pw","code":"BC","sceneCode":"SC","x":1})"));
  Buffer phone, psw, code, out;
  EXPECT_EQ(AuthCodeLogin("ab", "c", "id", "13800000000", "888888", kSoftKey, phone, psw, code,
                          nullptr, out),
            1);
  EXPECT_EQ(phone.text(), "13800000000");
  EXPECT_EQ(psw.text(), "pw");
  // The buffer gets the reply's code "BC", not its sceneCode "SC".
  EXPECT_EQ(code.text(), "BC");
  // Unlike the payment calls, this one writes "Success" when it succeeds.
  EXPECT_EQ(out.text(), "Success");
  EXPECT_EQ(primary().token.accessToken, before.accessToken);

  const test::RecordedRequest request = server.Last();
  EXPECT_EQ(request.Path(), "/OpenApi.ashx");
  // The appID stands in for the session token here, and it is also the key under which the message
  // is read back.
  EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kKnownAnswerAppID);
  const std::string message = request.Message(test::kKnownAnswerAppID);
  EXPECT_EQ(message, std::string(R"({"appID":")") + test::kKnownAnswerAppID +
                         R"(","appName":"Hestal","accessToken":")" + test::kKnownAnswerAppID +
                         R"(","softID":"ab","softName":"c","softIdentify":"id",)"
                         R"("phone":"13800000000","authCode":"888888","signature":")" +
                         kAuthSignature + R"(","encryptMsg":null})");
  // The soft key only feeds the signature. The exact message above already excludes it there; this
  // looks through the raw request as well.
  EXPECT_EQ(request.raw.find(kSoftKey), std::string::npos);
}

TEST_F(PrimaryExports, AuthCodeLoginSignatureSourceHasNoSeparators) {
  primary().appID = test::kKnownAnswerAppID;
  // Both calls are refused, which does not matter here: the signature is in the request already.
  // The null output buffers must be accepted too.
  server.Script({Json(R"({"status":"1"})"), Json(R"({"status":"1"})")});
  Buffer out;
  AuthCodeLogin("ab", "c", "id", "13800000000", "888888", kSoftKey, nullptr, nullptr, nullptr,
                nullptr, out);
  AuthCodeLogin("a", "bc", "id", "13800000000", "888888", kSoftKey, nullptr, nullptr, nullptr,
                nullptr, out);
  const std::vector<test::RecordedRequest> requests = server.Requests();
  // An assertion, since the next line indexes the second request.
  ASSERT_EQ(requests.size(), 2u);
  // "ab"+"c" and "a"+"bc" both join to "abc", so the second call must carry the signature known
  // for the first.
  EXPECT_NE(requests[1].Message(test::kKnownAnswerAppID).find(kAuthSignature), std::string::npos);
}

TEST_F(PrimaryExports, AuthCodeLoginFailureWritesOnlyOutText) {
  // A marker: the refusal below carries a phone of its own, which must reach neither the session
  // nor the caller's buffer.
  primary().softBind.phone = "OLD";
  server.Script(Json(R"({"status":"5","errMsg":"授权码错误","phone":"new"})"));
  Buffer phone, psw, code, spare, out;
  EXPECT_EQ(AuthCodeLogin("a", "b", "c", "d", "e", "f", phone, psw, code, spare, out), 0);
  EXPECT_EQ(out.text(), "授权码错误");
  EXPECT_TRUE(phone.untouched() && psw.untouched() && code.untouched() && spare.untouched());
  EXPECT_EQ(primary().softBind.phone, "OLD");
}

}  // namespace
}  // namespace corvane
