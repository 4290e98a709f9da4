/*
 * Checks the GetTokenEx export from the host's buffers through to the requests on the wire. A
 * login takes two requests, OAuthLogin for a code and GetAccessToken to turn that code into
 * tokens, so the tests script the server's replies first, call Login and then compare the buffers,
 * the recorded messages and the stored token. Only a full success writes the token buffers; a
 * failure writes the error buffer alone. The code is stored as soon as the first request succeeds,
 * so it can change while the old tokens stay.
 */
#include <gtest/gtest.h>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

constexpr char kLoginOk[] = R"({"status":"0","errMsg":"","code":"C1"})";
constexpr char kTokenOk[] =
    R"({"status":"0","accessToken":"ACC","refreshToken":"REF","apiKey":"KEY","expiresIn":7200})";
// "shop" is there to be dropped: the expected message has only phone and psw.
const std::string kLoginData = R"({"phone":"13800000000","psw":"pw","shop":"ignored"})";

// The message is compared as text, so member order and the null encryptMsg count. The appID stands
// in for the access token, which a login does not have yet. Arguments are pasted in unescaped, so
// a caller has to pass them already in JSON form.
std::string LoginMessage(const std::string& phone, const std::string& psw) {
  return std::string(R"({"appID":")") + test::kAppID + R"(","appName":"Hestal","accessToken":")" +
         test::kAppID + R"(","phone":")" + phone + R"(","psw":")" + psw + R"(","encryptMsg":null})";
}

class GetTokenExTest : public test::ClientTest {
 protected:
  CorvaneBool Login(const char* login_data) {
    return GetTokenEx(access, refresh, key, expires, login_data, error);
  }
  // Untouched is stricter than empty: a call that wrote "" into one of them would fail.
  bool TokenBuffersUntouched() {
    return access.untouched() && refresh.untouched() && key.untouched() && expires.untouched();
  }
  Buffer access, refresh, key, expires, error;
};

TEST_F(GetTokenExTest, LogsInThePrimaryClientWithTwoRequests) {
  // Without a gateway set, the path check below could not tell that a login passes it by.
  primary().softBind.serviceApiGate = server.Url("/gate/pay");
  server.Script({Json(kLoginOk), Json(kTokenOk)});
  ASSERT_EQ(Login(kLoginData.c_str()), 1);
  EXPECT_EQ(access.text(), "ACC");
  EXPECT_EQ(refresh.text(), "REF");
  EXPECT_EQ(key.text(), "KEY");
  EXPECT_EQ(expires.text(), "7200");
  // Success leaves the error buffer as it was and does not clear it, so the host has to go by the
  // return value.
  EXPECT_TRUE(error.untouched());

  const std::vector<test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const test::RecordedRequest& request : requests) {
    EXPECT_EQ(request.Path(), "/OpenApi.ashx");  // never the gateway
    EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kAppID);
  }
  EXPECT_EQ(requests[0].EnvelopeMember("api"), "OAuthLogin");
  EXPECT_EQ(requests[0].Message(test::kAppID), LoginMessage("13800000000", "pw"));
  EXPECT_EQ(requests[1].EnvelopeMember("api"), "GetAccessToken");
  EXPECT_EQ(requests[1].Message(test::kAppID), std::string(R"({"appID":")") + test::kAppID +
                                                   R"(","appName":"Hestal","accessToken":")" +
                                                   test::kAppID +
                                                   R"(","code":"C1","encryptMsg":null})");

  EXPECT_EQ(primary().token.code, "C1");
  EXPECT_EQ(primary().token.expiresIn, 7200);
  // A login through this export belongs to the primary client alone; the secondary one must stay
  // as it was.
  EXPECT_EQ(secondary().token.accessToken, "");
  EXPECT_EQ(secondary().token.code, "");
}

struct LoginDataCase {
  const char* login_data;
  std::string phone;
  std::string psw;
};

class LoginDataReading : public GetTokenExTest,
                         public ::testing::WithParamInterface<LoginDataCase> {};

TEST_P(LoginDataReading, SendsPhoneAndPasswordAsRead) {
  // A refusal ends the login after its first request, so the last one recorded is the login
  // message itself.
  server.Script({Json(R"({"status":"1","errMsg":"no"})")});
  EXPECT_EQ(Login(GetParam().login_data), 0);
  EXPECT_EQ(server.Last().Message(test::kAppID), LoginMessage(GetParam().phone, GetParam().psw));
}

// A phone given as a number is sent as a string of the same digits, and a quote in the password is
// escaped again. Null, empty, non-JSON and non-object input are not rejected: the request goes out
// with both fields empty.
INSTANTIATE_TEST_SUITE_P(Cases, LoginDataReading,
                         ::testing::Values(LoginDataCase{R"({"phone":"139"})", "139", ""},
                                           LoginDataCase{R"({"psw":"p"})", "", "p"},
                                           LoginDataCase{R"({"phone":13800000000,"psw":"a\"b"})",
                                                         "13800000000", "a\\\"b"},
                                           LoginDataCase{"not json", "", ""},
                                           LoginDataCase{"", "", ""},
                                           LoginDataCase{nullptr, "", ""},
                                           LoginDataCase{"[1,2]", "", ""}));

struct LoginFailureCase {
  std::string name;
  std::vector<test::ScriptedReply> replies;
  std::string error;
  // Tells how far the login got: OLD-CODE when the first request failed, C1 when only the second
  // did.
  std::string code_after;
};

class GetTokenExFailure : public GetTokenExTest,
                          public ::testing::WithParamInterface<LoginFailureCase> {};

TEST_P(GetTokenExFailure, WritesOnlyTheErrorAndKeepsTheLoginState) {
  // Starts from a filled token, since an empty one could not show whether a failed login had
  // cleared it.
  primary().token = {"OLD-ACC", "OLD-REF", "OLD-KEY", 60, "OLD-CODE"};
  for (const test::ScriptedReply& reply : GetParam().replies) server.Script(reply);
  EXPECT_EQ(Login(kLoginData.c_str()), 0);
  EXPECT_EQ(error.text(), GetParam().error);
  EXPECT_TRUE(TokenBuffersUntouched());
  EXPECT_EQ(primary().token.accessToken, "OLD-ACC");
  EXPECT_EQ(primary().token.apiKey, "OLD-KEY");
  EXPECT_EQ(primary().token.expiresIn, 60);
  EXPECT_EQ(primary().token.code, GetParam().code_after);
}

// With no reply left in the script, a request ends as a failed connection, so an empty list fails
// the first request and a list of one the second. A reply without a status counts as a failure but
// still has its errMsg passed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetTokenExFailure,
    ::testing::Values(
        LoginFailureCase{"LoginRefused",
                         {Json(R"({"status":"1001","errMsg":"密码错误"})")},
                         "密码错误",
                         "OLD-CODE"},
        LoginFailureCase{"LoginUnreachable", {}, test::kConnectionFailed, "OLD-CODE"},
        LoginFailureCase{"LoginUnreadable", {Json("not json")}, "意外未知错误", "OLD-CODE"},
        LoginFailureCase{"LoginWithoutStatus", {Json(R"({"errMsg":"huh"})")}, "huh", "OLD-CODE"},
        LoginFailureCase{"TokenRefused",
                         {Json(kLoginOk), Json(R"({"status":"2","errMsg":"code used"})")},
                         "code used",
                         "C1"},
        LoginFailureCase{"TokenUnreachable", {Json(kLoginOk)}, test::kConnectionFailed, "C1"}),
    [](const auto& info) { return info.param.name; });

// The status comes as the number 0 here and is accepted like the string "0". Missing members are
// still written out, as "0" for the expiry and as an empty string for the refresh token.
TEST_F(GetTokenExTest, MissingExpiresInGivesZero) {
  server.Script({Json(kLoginOk), Json(R"({"status":0,"accessToken":"A","apiKey":"K"})")});
  ASSERT_EQ(Login(kLoginData.c_str()), 1);
  EXPECT_EQ(expires.text(), "0");
  EXPECT_EQ(refresh.text(), "");
}

TEST_F(GetTokenExTest, ChineseErrorReachesTheHostInItsCodePage) {
  server.Script({Json(R"({"status":"1","errMsg":"账号不存在"})")});
  EXPECT_EQ(Login(kLoginData.c_str()), 0);
  // Compares get() with the code-page form of the text, where the failure cases compare text()
  // with the plain literal.
  EXPECT_EQ(std::string(error.get()), test::Ansi("账号不存在"));
}

}  // namespace
}  // namespace corvane
