// The operations answer from the seeded state as the till's demo session expects.
#include "operations.h"

#include <gmock/gmock.h>

#include "pipeline/secrets.h"
#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Starts each test logged in, so the helpers can sign requests with access_token_ and api_key_.
// NullText builds on it for the same reason.
class Operations : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    LogIn();
  }
  using SandboxTest::Refund;
  // Shorthand for refunds of sale T1. A Refund declared here would hide the base class's one, so
  // the using-declaration above is what keeps the form with a trade number callable.
  json Refund(const std::string& refund_no, const std::string& fee) {
    return Refund("T1", refund_no, fee);
  }
  // Discovery goes to the general entry point, not to one of the /gate/ paths; its answer tells
  // the till which gate to use.
  json Discover(const std::string& service_id) {
    return Gateway("GetCustServiceList", "/OpenApi.ashx",
                   {{"softBindID", ""}, {"serviceID", service_id}});
  }
};

TEST_F(Operations, LoginDiscoveryAndPayment) {
  EXPECT_EQ(api_key_.size(), 32u);
  json services = Discover(seed::kPrimaryServiceId);
  ASSERT_EQ(services["status"], "0") << services.dump();
  ASSERT_EQ(services["items"].size(), 1u);
  EXPECT_EQ(services["items"][0]["custServiceID"], seed::kPayCustServiceId);
  // The gate address has to carry the port this sandbox really listens on, which differs from run
  // to run, or a till that follows it would reach nothing.
  EXPECT_EQ(services["items"][0]["serviceApiGate"],
            "http://127.0.0.1:" + std::to_string(port_) + "/gate/pay");

  json paid = MicroPay("T1", seed::kPaysAtOnce, "0.05");
  ASSERT_EQ(paid["status"], "0") << paid.dump();
  EXPECT_EQ(paid["payStatus"], "Success");
  EXPECT_EQ(Query("T1")["payStatus"], "Success");

  // The sale is 0.05. R1 takes 0.03 and leaves 0.02, so R2's 0.03 is too much and R3's 0.02 just
  // fits.
  json first = Refund("R1", "0.03");
  EXPECT_EQ(first["status"], "0") << first.dump();
  // A refund number sent again gets the first reply back and takes no more money. Had it counted
  // twice, R3 could not succeed below.
  EXPECT_EQ(Refund("R1", "0.03"), first);
  json over = Refund("R2", "0.03");
  EXPECT_EQ(over["status"], "3005");
  EXPECT_THAT(over["errMsg"].get<std::string>(), HasSubstr("可退0.02元"));
  EXPECT_EQ(Refund("R3", "0.02")["status"], "0");
}

// Logs in step by step instead of through LogIn, because it needs the login code itself to try it
// a second time.
TEST_F(Operations, ResponseKeysOfGetAccessToken) {
  json code = Login("OAuthLogin", {{"phone", seed::kPhone}, {"psw", seed::kPassword}});
  json token = Login("GetAccessToken", {{"code", code["code"]}});
  // expiresIn is a JSON number, unlike the status values, which are strings; a quoted "7200" would
  // fail here.
  EXPECT_TRUE(token["expiresIn"].is_number());
  EXPECT_EQ(token["expiresIn"], 7200);
  EXPECT_FALSE(token["refreshToken"].get<std::string>().empty());
  json again = Login("GetAccessToken", {{"code", code["code"]}});
  EXPECT_EQ(again["status"], "1002") << "a code is usable once";
}

TEST_F(Operations, WrongPasswordIsRefused) {
  json reply = Login("OAuthLogin", {{"phone", seed::kPhone}, {"psw", "guess"}});
  EXPECT_EQ(reply["status"], "1001");
  EXPECT_EQ(reply["errMsg"], "手机号或密码错误");
}

// An unknown service is no error: the status is "0" and only the list is empty, so a till has to
// look at the items too.
TEST_F(Operations, UnknownServiceIdGivesAnEmptyList) {
  json reply = Discover("00000000000000000000000000000000");
  EXPECT_EQ(reply["status"], "0");
  EXPECT_TRUE(reply["items"].empty());
}

TEST_F(Operations, PayConfigOfTheChannels) {
  auto config = [&](const std::string& channel) {
    return Pay("GetPayConfig", {{"channel", channel}});
  };
  // Three different outcomes: WXPAY has one configuration, ALIPAY is a known channel with none,
  // and CASH is refused as a channel.
  EXPECT_EQ(config("WXPAY")["items"].size(), 1u);
  EXPECT_EQ(config("ALIPAY")["items"].size(), 0u);
  EXPECT_EQ(config("CASH")["status"], "2001");
}

// The seeded payment code decides how a sale goes. Each sale has its own trade number, so no
// result depends on an earlier one.
TEST_F(Operations, PaymentCodes) {
  EXPECT_EQ(MicroPay("T2", seed::kPaysAfterQuery)["payStatus"], "USERPAYING");
  // One query is enough to move this sale from USERPAYING to Success; the first answer alone would
  // leave the till waiting.
  EXPECT_EQ(Query("T2")["payStatus"], "Success");
  json expired = MicroPay("T3", seed::kExpiredCode);
  EXPECT_EQ(expired["status"], "3001");
  EXPECT_EQ(expired["errMsg"], "付款码已失效");
  EXPECT_EQ(MicroPay("T4", "130000000000000005")["status"], "3002");
  // "3003" is the answer for a trade number the ledger does not hold. Other tests use it as proof
  // that no payment was made.
  EXPECT_EQ(Query("T-none")["status"], "3003");
  MicroPay("T5", seed::kPaysAtOnce);
  // A sale that is already paid can be revoked, not only one that is still waiting.
  EXPECT_EQ(Revoke("T5")["status"], "0");
}

TEST_F(Operations, ACustomerWhoNeverConfirmsPaysNothingUntilRevoked) {
  EXPECT_EQ(MicroPay("T6", seed::kNeverConfirms, "0.10")["payStatus"], "USERPAYING");
  // Several queries, because the code that pays after a query changes at the first one; this one
  // must stay at USERPAYING.
  for (int query = 0; query < 3; ++query) EXPECT_EQ(Query("T6")["payStatus"], "USERPAYING");
  // Nothing has been paid, so there is nothing to refund. The same refund is tried again after the
  // revoke and must be refused with the same status.
  EXPECT_EQ(Refund("T6", "R6", "0.10")["status"], "3006");
  // Sending the same sale again reports its present state and does not start another payment.
  EXPECT_EQ(MicroPay("T6", seed::kNeverConfirms, "0.10")["payStatus"], "USERPAYING");
  EXPECT_EQ(Revoke("T6")["status"], "0");
  EXPECT_EQ(Query("T6")["payStatus"], "Revoked");
  EXPECT_EQ(Refund("T6", "R6", "0.10")["status"], "3006");
}

// A till that lost the request's reply revokes it while the request is still on its way.
TEST_F(Operations, ARequestThatArrivesAfterItsRevokeIsRefused) {
  // The revoke answers "3003" because the sale is unknown, yet the trade number is remembered as
  // revoked. That memory is what turns the late payment away with "3011".
  EXPECT_EQ(Revoke("T9")["status"], "3003");
  json late = MicroPay("T9", seed::kPaysAtOnce);
  EXPECT_EQ(late["status"], "3011");
  EXPECT_EQ(late["errMsg"], "订单已撤销:tradeNo 'T9'");
  // Still unknown: the refused payment left no entry in the ledger. T10 then shows that only the
  // revoked number is blocked.
  EXPECT_EQ(Query("T9")["status"], "3003");
  EXPECT_EQ(MicroPay("T10", seed::kPaysAtOnce)["payStatus"], "Success");
}

TEST_F(Operations, AnUnknownPaymentCodeIsRefusedWithTheSeededOnes) {
  // The code sent is not a seeded one. The refusal has to list all four that are, so a developer
  // can pick a working code from the message.
  std::string message = MicroPay("T7", "130000000000000005")["errMsg"];
  for (const char* code :
       {seed::kPaysAtOnce, seed::kPaysAfterQuery, seed::kNeverConfirms, seed::kExpiredCode}) {
    EXPECT_THAT(message, HasSubstr(code));
  }
}

// A back end that failed after it charged the customer: the till reads 9999, the ledger
// has the payment, and the query or a retry of the same sale finds it paid.
TEST_F(Operations, AStatusFaultAnswersItsStatusAfterThePaymentIsMade) {
  ASSERT_EQ(SetFault("RequestMicroPay=status:9999").status, 200);
  // The whole reply is compared, so it must hold nothing but the status and its message; a
  // payStatus in it would give away that the payment was made.
  EXPECT_EQ(MicroPay("T1", seed::kPaysAtOnce, "0.25"),
            json({{"status", "9999"}, {"errMsg", "系统繁忙,请稍后再试"}}));
  json payments = Control("GET", "/_sandbox/state", "", false).Json()["payments"];
  // Asserted before the entries are read, since payments[0] has no meaning on an empty list.
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["tradeNo"], "T1");
  EXPECT_EQ(payments[0]["payStatus"], "Success");
  EXPECT_EQ(payments[0]["totalFee"], "0.25");
  EXPECT_EQ(Query("T1")["payStatus"], "Success");
  EXPECT_EQ(MicroPay("T1", seed::kPaysAtOnce, "0.25")["payStatus"], "Success");
  json log = Control("GET", "/_sandbox/log", "", false).Json();
  // Index 2 is the payment, so exactly two lines must be logged before it. Another logged request
  // in the setup would shift the index.
  const json& faulted = log["lines"][2];
  EXPECT_EQ(faulted["fault"], "status:9999");
  EXPECT_EQ(faulted["reply"]["payStatus"], "Success");  // what the operation answered
}

// Without --token-lifetime a token serves as long as the sandbox runs.
TEST_F(Operations, TokensDoNotExpireWithoutALifetime) {
  // A year goes far past the 7200 seconds that expiresIn announces, so without a set lifetime that
  // number is only told to the till and not enforced.
  Advance(std::chrono::hours(24 * 365));
  EXPECT_EQ(MicroPay("T1", seed::kPaysAtOnce)["payStatus"], "Success");
}

// Derives from SandboxTest and not from Operations, so no login has happened when the lifetime is
// set and the test decides when a token's age begins.
class TokenLifetime : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    SetTokenLifetime(std::chrono::seconds(60));
  }
};

// The token's age, as the service's clock tells it, decides: one whole lifetime and it is
// refused with its own status, for every operation it would sign, until a new login.
TEST_F(TokenLifetime, ATokenIsRefusedOnceItsLifetimeHasPassed) {
  json code = Login("OAuthLogin", {{"phone", seed::kPhone}, {"psw", seed::kPassword}});
  json token = Login("GetAccessToken", {{"code", code["code"]}});
  EXPECT_EQ(token["expiresIn"], 60);
  // The request helpers sign with these two members, so a login done by hand has to store its
  // results here before the first query.
  access_token_ = token["accessToken"];
  api_key_ = token["apiKey"];
  // The steps add up: the token is 0, 59, 60 and 3660 seconds old. T0 is never paid, so "3003"
  // means that the token was accepted and the query ran, while "1006" begins at exactly 60.
  const std::pair<int, const char*> kAges[] = {
      {0, "3003"}, {59, "3003"}, {1, "1006"}, {3600, "1006"}};
  for (const auto& [advance, status] : kAges) {
    Advance(std::chrono::seconds(advance));
    json reply = Query("T0");
    EXPECT_EQ(reply["status"], status) << advance;
  }
  json refused = MicroPay("T1", seed::kPaysAtOnce);
  EXPECT_EQ(refused, json({{"status", "1006"}, {"errMsg", "accessToken已过期,请重新登录"}}));
  // The refusal comes before the operation runs, so the sale with an expired token leaves no
  // payment behind.
  EXPECT_EQ(Control("GET", "/_sandbox/state", "", false).Json()["payments"], json::array());
  json log = Control("GET", "/_sandbox/log", "", false).Json();
  // The signature was right, which leaves the token's age as the reason for the refusal.
  EXPECT_EQ(log["lines"].back()["checks"]["signature"], "ok");
  EXPECT_EQ(log["lines"].back()["checks"]["tokenAge"], "accessToken已过期,请重新登录");
  // A fresh login serves its own lifetime.
  LogIn();
  EXPECT_EQ(MicroPay("T1", seed::kPaysAtOnce)["payStatus"], "Success");
  // One second short of 60, counted from the new login; the age of the old token plays no part.
  Advance(std::chrono::seconds(59));
  EXPECT_EQ(Query("T1")["payStatus"], "Success");
}

TEST_F(Operations, PaymentsBelongToThePayGateway) {
  // The service ID is the valid one for payments, so only the gate is wrong, and the refusal is
  // about that.
  json reply = Gateway("GetPayConfig", "/gate/member",
                       {{"custServiceID", seed::kPayCustServiceId}, {"channel", "WXPAY"}});
  EXPECT_EQ(reply["status"], "4005");
}

TEST_F(Operations, MembersAndTemplates) {
  json list = Member("GetMemberList",
                     {{"pageIndex", "1"}, {"pageSize", "10"}, {"cardId", ""}, {"search", ""}});
  ASSERT_EQ(list["status"], "0") << list.dump();
  EXPECT_EQ(list["items"][0]["openId"], "oCorvaneDemo0001");
  EXPECT_EQ(list["items"][0]["nickname"], "王小明");
  json found =
      Member("QueryMemberOpenId", {{"qrValue", ""}, {"openIdTail", ""}, {"phone", "13900000002"}});
  EXPECT_EQ(found["openId"], "oCorvaneDemo0002");
  // templateValue is a string that holds JSON text, not a nested object, so it travels as one flat
  // field like the others.
  json sent = Member("SendTemplateMsg", {{"openId", "oCorvaneDemo0001"},
                                         {"templateId", "TM00001"},
                                         {"templateValue", R"({"first":{"value":"x"}})"},
                                         {"mpTemplateId", ""},
                                         {"mpTemplateValue", ""},
                                         {"url", ""}});
  EXPECT_EQ(sent["status"], "0") << sent.dump();
  json stranger = Member("SendTemplateMsg", {{"openId", "oNobody"},
                                             {"templateId", "TM00001"},
                                             {"templateValue", ""},
                                             {"mpTemplateId", ""},
                                             {"mpTemplateValue", ""},
                                             {"url", ""}});
  EXPECT_EQ(stranger["status"], "6001");
}

// A field whose text is "null" arrives as the literal null (FlatMessage writes it as the
// library does); it is read as the text "null" and every check still applies to it.
struct NullTextCase {
  // The fields list custServiceID themselves, so a row can set that one to "null" as well.
  std::string name, api, gate;
  Fields fields;
  std::string status, part;  // part: a piece of the reply's text
};

class NullText : public Operations, public ::testing::WithParamInterface<NullTextCase> {};

TEST_P(NullText, IsReadAsTheText) {
  const NullTextCase& c = GetParam();
  json reply = Gateway(c.api, c.gate, c.fields);
  EXPECT_EQ(reply["status"], c.status) << reply.dump();
  // The part is looked for in the compact dump, which puts no blank after a colon; a row must
  // write "total":0 in just that form.
  EXPECT_THAT(reply.dump(), HasSubstr(c.part));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, NullText, ::testing::Values(
    // The text matches no member, where an empty search would list all four.
    NullTextCase{"Search", "GetMemberList", "/gate/member",
                 {{"custServiceID", seed::kMemberCustServiceId}, {"pageIndex", "1"},
                  {"pageSize", "10"}, {"cardId", ""}, {"search", "null"}},
                 "0", R"("total":0)"},
    NullTextCase{"OpenId", "GetMemberInfo", "/gate/member",
                 {{"custServiceID", seed::kMemberCustServiceId}, {"openId", "null"}},
                 "6001", "openId 'null'"},
    NullTextCase{"PaymentTexts", "RequestMicroPay", "/gate/pay",
                 {{"custServiceID", seed::kPayCustServiceId}, {"channel", "WXPAY"},
                  {"tradeNo", "null"}, {"authCode", seed::kPaysAtOnce}, {"totalFee", "0.01"},
                  {"subject", "null"}, {"operator", "null"}, {"gateParams", "null"},
                  {"extendParams", "null"}},
                 "0", R"("tradeNo":"null")"},
    NullTextCase{"Amount", "RequestMicroPay", "/gate/pay",
                 {{"custServiceID", seed::kPayCustServiceId}, {"channel", "WXPAY"},
                  {"tradeNo", "T9"}, {"authCode", seed::kPaysAtOnce}, {"totalFee", "null"},
                  {"subject", ""}, {"operator", ""}, {"gateParams", ""}, {"extendParams", ""}},
                 "3007", "totalFee金额格式错误:'null'"},
    NullTextCase{"CustServiceId", "GetMemberInfo", "/gate/member",
                 {{"custServiceID", "null"}, {"openId", "oCorvaneDemo0001"}},
                 "4014", "custServiceID 'null'"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

TEST_F(Operations, CardCodeIsConsumedOnce) {
  // The same fields are sent twice, so the second refusal can only come from the code having been
  // used up by the first.
  Fields consume{{"code", "880000000001"},
                 {"cardId", "pCorvaneCard001"},
                 {"testCondition", ""},
                 {"consumeMoney", "0"}};
  json first = Member("WXCardCodeConsume", consume);
  EXPECT_EQ(first["status"], "0") << first.dump();
  EXPECT_EQ(first["openId"], "oCorvaneDemo0001");
  json second = Member("WXCardCodeConsume", consume);
  EXPECT_EQ(second["status"], "8003");
  EXPECT_THAT(second["errMsg"].get<std::string>(), HasSubstr("已核销"));
}

// Built by hand because the records are nested objects, with a real null for the balance and
// credit that are absent. The ID and the token are pasted in without escaping, so they must not
// hold quotes or backslashes.
std::string UploadText(const std::string& app_id, const std::string& token) {
  return R"({"appID":")" + app_id + R"(","appName":"Hestal","accessToken":")" + token +
         R"(","custServiceID":"CS-MEMBER-0001","openId":"oCorvaneDemo0002","items":[{)"
         R"("consume":{"sn":"S1","title":"午餐","money":"12.50","total":"12.50","setInfo":"",)"
         R"("date":"2026-02-01 12:00:00"},"balance":null,"credit":null}]})";
}

TEST_F(Operations, UploadedDetailsArePaged) {
  // The token goes in twice, inside the text and as an argument of Build, and both have to be the
  // one from the current login.
  Wire wire = Build("UploadMemberConsumeDetail", access_token_, api_key_,
                    UploadText(app_id_, access_token_), "/gate/member");
  json uploaded = Send(wire);
  ASSERT_EQ(uploaded["status"], "0") << uploaded.dump();
  json details = Member("GetMemberConsumeDetail", {{"openId", "oCorvaneDemo0002"},
                                                   {"type", "consume"},
                                                   {"onlyWX", "0"},
                                                   {"fromDate", ""},
                                                   {"pageIndex", "1"},
                                                   {"pageSize", "10"}});
  // Exactly one record, so the member must have no consume details before the upload; seeding one
  // would break this count.
  ASSERT_EQ(details["items"].size(), 1u) << details.dump();
  EXPECT_EQ(details["items"][0]["money"], "12.50");
}

TEST_F(Operations, UploadWithAMisshapedRecordIsRefused) {
  std::string text = UploadText(app_id_, access_token_);
  // 7 is the length of "money" with its two quotes. The text stays valid JSON and is signed only
  // after the change, so the refusal is about the record's shape and not about the signature.
  text.replace(text.find(R"("money")"), 7, R"("amount")");
  json reply =
      Send(Build("UploadMemberConsumeDetail", access_token_, api_key_, text, "/gate/member"));
  EXPECT_EQ(reply["status"], "4013");
  // The message gives the path to the record and the offending key, enough to find the mistake in
  // an upload of many items.
  EXPECT_THAT(reply["errMsg"].get<std::string>(),
              HasSubstr("message items[0].consume: unexpected key 'amount'"));
}

TEST_F(Operations, LandingTokenFromItsHandBuiltText) {
  std::string text = R"({"appID":")" + app_id_ + R"(","appName":"Hestal","accessToken":")" +
                     access_token_ +
                     R"(","custServiceID":"CS-MEMBER-0001","openId":)"
                     R"("oCorvaneDemo0001","title":"t","describe":"d","items":[{"cardId":)"
                     R"("pCorvaneCard001","code":"880000000002"}]})";
  json reply = Send(Build("GetWXCardLandingToken", access_token_, api_key_, text, "/gate/member"));
  EXPECT_EQ(reply["status"], "0") << reply.dump();
  // Only checked for being there; the test does not rely on what the token looks like.
  EXPECT_FALSE(reply["token"].get<std::string>().empty());
}

TEST_F(Operations, AuthCodeLoginChecksTheSoftwareSignature) {
  // The order of the parts is fixed, and the values must equal the fields sent below. The software
  // key is used twice: as the last part of the text and as the key that encrypts it.
  std::string source = app_id_ + std::string(seed::kSoftId) + "Till" + "T-01" + seed::kPhone +
                       seed::kAuthCode + seed::kSoftKey;
  std::string signature = Sha1UpperHex(Aes256CbcBase64(source, seed::kSoftKey));
  Fields fields{{"softID", seed::kSoftId}, {"softName", "Till"},          {"softIdentify", "T-01"},
                {"phone", seed::kPhone},   {"authCode", seed::kAuthCode}, {"signature", signature}};
  json reply = Login("AuthCodeLogin", fields);
  ASSERT_EQ(reply["status"], "0") << reply.dump();
  EXPECT_EQ(reply["psw"], seed::kPassword);
  // The login code from this route is redeemed for a token just like the one from OAuthLogin.
  EXPECT_EQ(Login("GetAccessToken", {{"code", reply["code"]}})["status"], "0");
  // Index 5 is the signature, so the order of the fields above matters. Forty characters is the
  // length of a SHA-1 in hex, so the false one has the right form and only its value is wrong.
  fields[5].second = std::string(40, 'A');
  EXPECT_EQ(Login("AuthCodeLogin", fields)["status"], "1003");
}

TEST(Masking, HidesPasswordsAndKeys) {
  // The apiKey sits inside an array, so masking has to go down into nested values. Comparing the
  // dumped text also checks that the keys keep their order.
  Json masked = Masked(Json::parse(R"({"psw":"x","items":[{"apiKey":"k"}],"phone":"1"})"));
  EXPECT_EQ(masked.dump(), R"({"psw":"***","items":[{"apiKey":"***"}],"phone":"1"})");
}

TEST(Masking, HidesTokensCodesAndTheLoginCode) {
  // Each row is an operation, a message and its masked form. Tokens are hidden under every
  // operation that shows one here, but "code" only under the login operations; with an empty
  // operation name it stays readable.
  const std::tuple<const char*, const char*, const char*> kCases[] = {
      {"GetAccessToken", R"({"code":"LC1","accessToken":"AT1","refreshToken":"RT1"})",
       R"({"code":"***","accessToken":"***","refreshToken":"***"})"},
      {"OAuthLogin", R"({"status":"0","code":"LC1"})", R"({"status":"0","code":"***"})"},
      {"AuthCodeLogin", R"({"authCode":"888888","signature":"AB12","softID":"s"})",
       R"({"authCode":"***","signature":"***","softID":"s"})"},
      {"RequestMicroPay", R"({"authCode":"130000000000000001","tradeNo":"T1"})",
       R"({"authCode":"***","tradeNo":"T1"})"},
      // Card and template codes are no secret outside the login operations.
      {"WXCardCodeConsume", R"({"code":"880000000001","accessToken":"AT1"})",
       R"({"code":"880000000001","accessToken":"***"})"},
      {"AddTemplate", R"({"code":"OPENTM1"})", R"({"code":"OPENTM1"})"},
      {"", R"({"code":"x","nickname":"<b>"})", R"({"code":"x","nickname":"<b>"})"},
  };
  for (const auto& [api, value, masked] : kCases) {
    EXPECT_EQ(Masked(Json::parse(value), api), Json::parse(masked)) << api << " " << value;
  }
}

// The shared list of login operations, which decides where "code" is masked, is exactly
// the operations this service answers under the appID.
TEST(Masking, TheLoginOperationsAreThoseUnderTheAppId) {
  // The namespace is spelled out because the test class Operations hides the function of that name
  // here.
  for (const Operation& operation : sandbox::Operations()) {
    EXPECT_EQ(corvane::IsLoginOperation(operation.name), operation.key == KeyRole::kAppId)
        << operation.name;
  }
  // The other direction: a listed login that the service does not offer would go unnoticed in the
  // loop above, which visits only operations that exist.
  for (std::string_view login : corvane::kLoginOperations) {
    EXPECT_NE(FindOperation(login), nullptr) << login;
  }
}

}  // namespace
}  // namespace sandbox::test
