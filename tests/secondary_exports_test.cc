#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

// What a successful call leaves in outText.
enum class Handed { kWholeReply, kEmptyText, kUntouched, kOpenId };

struct SecondaryExport {
  std::string api;
  std::function<CorvaneBool(char* out)> call;
  std::string message_tail;  // the message text after "custServiceID"
  Handed handed;
};

const char* const k20 = "20";

std::vector<SecondaryExport> Exports() {
  using H = Handed;
  return {
      {"GetMemberList",
       [](char* o) { return GetMemberList("1", k20, "c1", test::Ansi("王").c_str(), o); },
       R"("pageIndex":"1","pageSize":"20","cardId":"c1","search":"王",)", H::kWholeReply},
      {"GetMemberInfo", [](char* o) { return GetMemberInfo("o1", o); }, R"("openId":"o1",)",
       H::kWholeReply},
      {"QueryMemberOpenId", [](char* o) { return QueryMemberOpenId("qr", nullptr, "139", o); },
       R"("qrValue":"qr","openIdTail":"","phone":"139",)", H::kWholeReply},
      {"GetWXAccountInfo", [](char* o) { return GetWXAccountInfo(o); }, "", H::kWholeReply},
      {"GetFansTagList", [](char* o) { return GetFansTagList("1", k20, "", o); },
       R"("pageIndex":"1","pageSize":"20","search":"",)", H::kWholeReply},
      {"FansTagging", [](char* o) { return FansTagging("o1,o2", "7", o); },
       R"("openIdList":"o1,o2","tagIdList":"7",)", H::kEmptyText},
      {"GetMemberCardList", [](char* o) { return GetMemberCardList("1", k20, "", o); },
       R"("pageIndex":"1","pageSize":"20","search":"",)", H::kWholeReply},
      {"MemberCarding", [](char* o) { return MemberCarding("", "card", o); },
       R"("openIdList":"","cardId":"card",)", H::kEmptyText},
      {"SetMemberConsumeInfo",
       [](char* o) { return SetMemberConsumeInfo("o1", "010.50", "1,000", " 3 ", o); },
       R"("openId":"o1","balance":"010.50","consume":"1,000","credit":" 3 ",)", H::kEmptyText},
      {"GetMemberConsumeUploadDate", [](char* o) { return GetMemberConsumeUploadDate("o1", o); },
       R"("openId":"o1",)", H::kWholeReply},
      {"GetMemberConsumeDetail",
       [](char* o) { return GetMemberConsumeDetail("o1", "1", "0", "2026-01-01", "2", "5", o); },
       R"("openId":"o1","type":"1","onlyWX":"0","fromDate":"2026-01-01","pageIndex":"2",)"
       R"("pageSize":"5",)",
       H::kWholeReply},
      {"ClearMemberConsumeDetail", [](char* o) { return ClearMemberConsumeDetail("o1", "2", o); },
       R"("openId":"o1","type":"2",)", H::kWholeReply},
      {"AddMemberMsg",
       [](char* o) {
         return AddMemberMsg("o1", test::Ansi("标题").c_str(), "line1\nline2", "http://x/y?a=1", o);
       },
       R"("openId":"o1","title":"标题","msg":"line1\nline2","linkUrl":"http://x/y?a=1",)",
       H::kWholeReply},
      {"GetTemplateList", [](char* o) { return GetTemplateList("1", k20, nullptr, o); },
       R"("pageIndex":"1","pageSize":"20","search":"",)", H::kWholeReply},
      {"AddTemplate", [](char* o) { return AddTemplate("OPENTM1", "dna", o); },
       R"("code":"OPENTM1","dna":"dna",)", H::kWholeReply},
      {"QueryTemplate", [](char* o) { return QueryTemplate("3", "", o); }, R"("id":"3","dna":"",)",
       H::kWholeReply},
      {"DeleTemplate", [](char* o) { return DeleTemplate("12", o); }, R"("id":"12",)",
       H::kWholeReply},
      {"SendTemplateMsg",
       [](char* o) {
         return SendTemplateMsg("o1", "TM1", test::Ansi(R"({"first":{"value":"您好"}})").c_str(),
                                "", "", "u", o);
       },
       R"("openId":"o1","templateId":"TM1","templateValue":"{\"first\":{\"value\":\"您好\"}}",)"
       R"("mpTemplateId":"","mpTemplateValue":"","url":"u",)",
       H::kUntouched},
      {"GetWXCardList", [](char* o) { return GetWXCardList("1", k20, "GROUPON", "", o); },
       R"("pageIndex":"1","pageSize":"20","cardType":"GROUPON","search":"",)", H::kWholeReply},
      {"WXCardCodeConsume", [](char* o) { return WXCardCodeConsume("880", "p1", "", "0", o); },
       R"("code":"880","cardId":"p1","testCondition":"","consumeMoney":"0",)", H::kOpenId},
      {"GetWXCardInfo", [](char* o) { return GetWXCardInfo("p1", o); }, R"("cardId":"p1",)",
       H::kWholeReply},
      {"GetMemberWXCardList",
       [](char* o) { return GetMemberWXCardList("o1", "1", k20, "p1", "", "t", "5", "1", o); },
       R"("openId":"o1","pageIndex":"1","pageSize":"20","cardId":"p1","search":"",)"
       R"("testCondition":"t","consumeMoney":"5","forceRefresh":"1",)",
       H::kWholeReply},
  };
}

class SecondaryTest : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    LoggedIn();
    primary().token = {};  // prove the primary client is never used
    primary().softBind = {};
  }
  std::string Head() {
    return std::string(R"({"appID":")") + test::kAppID +
           R"(","appName":"Hestal","accessToken":"TOKEN-1","custServiceID":"CS-MEMBER")";
  }
};

class Secondary : public SecondaryTest, public ::testing::WithParamInterface<SecondaryExport> {
 protected:
  CorvaneBool Call(Buffer& out) { return GetParam().call(out); }
};

constexpr char kReply[] =
    R"({"status":"0","errMsg":"","openId":"oHolder","items":[{"nickname":"王小明"}]})";

TEST_P(Secondary, SendsItsMessageToTheMemberGateway) {
  server.Script(Json(kReply));
  Buffer out;
  EXPECT_EQ(Call(out), 1);
  const test::RecordedRequest request = server.Last();
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(request.Path(), "/gate/member");
  EXPECT_EQ(request.EnvelopeMember("api"), GetParam().api);
  EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kToken);
  const std::string tail = GetParam().message_tail;
  const std::string message = request.Message(test::kApiKey);
  EXPECT_EQ(message, Head() + (tail.empty() ? "," : "," + tail) + R"("encryptMsg":null})");
  EXPECT_TRUE(nlohmann::json::parse(message, nullptr, false).is_object()) << message;
  EXPECT_EQ(primary().token.accessToken, "");
}

TEST_P(Secondary, SuccessHandsOutWhatTheOperationYields) {
  server.Script(Json(kReply));
  Buffer out;
  ASSERT_EQ(Call(out), 1);
  switch (GetParam().handed) {
    case Handed::kWholeReply:
      EXPECT_EQ(out.text(), kReply);
      break;
    case Handed::kEmptyText:
      EXPECT_EQ(out.text(), "");
      break;
    case Handed::kUntouched:
      EXPECT_TRUE(out.untouched());
      break;
    case Handed::kOpenId:
      EXPECT_EQ(out.text(), "oHolder");
      break;
  }
}

TEST_P(Secondary, FailuresGiveTheStatusFormErrorText) {
  const std::vector<std::pair<test::ScriptedReply, std::string>> cases{
      {Json(R"({"status":"40001","errMsg":"令牌无效"})"), "40001:令牌无效"},
      {Json(R"({"errMsg":"e"})"), ":e"},
      {Json("not json"), ":意外未知错误"},
      {{""}, std::string("404:") + test::kConnectionFailed},
  };
  for (const auto& [reply, error] : cases) {
    server.Script(reply);
    Buffer out;
    EXPECT_EQ(Call(out), 0);
    EXPECT_EQ(out.text(), error);
  }
}

TEST_P(Secondary, AFailedCheckSendsNothingOfItsOwn) {
  secondary().softBind.custServiceID.clear();
  server.Script(Json(R"({"status":"0","items":[]})"));
  Buffer out;
  EXPECT_EQ(Call(out), 0);
  EXPECT_EQ(out.text(), "Error:GetCustServiceList_服务列表为空");
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Last().EnvelopeMember("api"), "GetCustServiceList");
}

TEST_P(Secondary, AnEmptyGatewayIsAConnectionFailure) {
  secondary().softBind.serviceApiGate.clear();
  Buffer out;
  EXPECT_EQ(Call(out), 0);
  EXPECT_EQ(out.text(), std::string("404:") + test::kConnectionFailed);
  EXPECT_EQ(server.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(All, Secondary, ::testing::ValuesIn(Exports()),
                         [](const auto& info) { return info.param.api; });

TEST_F(SecondaryTest, DeleTemplateWorkedExample) {
  server.Script(Json(R"({"status":"0"})"));
  Buffer out;
  ASSERT_EQ(DeleTemplate("12", out), 1);
  EXPECT_EQ(server.Last().Message(test::kApiKey),
            std::string(R"({"appID":")") + test::kAppID +
                R"(","appName":"Hestal","accessToken":"TOKEN-1","custServiceID":"CS-MEMBER",)"
                R"("id":"12","encryptMsg":null})");
}

TEST_F(SecondaryTest, WXCardCodeConsumeWithoutOpenIdStillSucceeds) {
  server.Script(Json(R"({"status":"0"})"));
  Buffer out;
  EXPECT_EQ(WXCardCodeConsume("c", "p", "", "", out), 1);
  EXPECT_EQ(out.text(), "");
}

TEST_F(SecondaryTest, AnInputThatIsTheTextNullStaysValidJson) {
  server.Script(Json(R"({"status":"0"})"));
  Buffer out;
  ASSERT_EQ(GetMemberList("null", "NULL", "", "", out), 1);
  const std::string message = server.Last().Message(test::kApiKey);
  EXPECT_NE(message.find(R"("pageIndex":null,"pageSize":"NULL",)"), std::string::npos);
  EXPECT_TRUE(nlohmann::json::parse(message, nullptr, false).is_object()) << message;
}

TEST_F(SecondaryTest, SecondaryDiscoveryUsesItsOwnLoginAndServiceIdentifier) {
  secondary().softBind = {};
  secondary().token.accessToken = "SECOND";
  server.Script({Json(R"({"status":"0","items":[{"custServiceID":"CS-2","serviceApiGate":")" +
                      server.Url("/gate/two") + R"("}]})"),
                 Json(R"({"status":"0"})")});
  Buffer out;
  ASSERT_EQ(GetWXAccountInfo(out), 1);
  const std::vector<test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].EnvelopeMember("accessToken"), "SECOND");
  EXPECT_NE(requests[0].Message(test::kApiKey).find(test::kSecondaryServiceID), std::string::npos);
  EXPECT_EQ(requests[1].Path(), "/gate/two");
  EXPECT_EQ(secondary().softBind.custServiceID, "CS-2");
  EXPECT_EQ(primary().softBind.custServiceID, "");
}

TEST_F(SecondaryTest, LongTemplateValuesAreSentWhole) {
  server.Script(Json(R"({"status":"0"})"));
  std::string value;
  while (value.size() < 20000) value += "模板值\"quoted\"\\";
  const std::string ansi = test::Ansi(value);
  Buffer out;
  ASSERT_EQ(SendTemplateMsg("o1", "TM1", ansi.c_str(), "", "", "", out), 1);
  const nlohmann::json message =
      nlohmann::json::parse(server.Last().Message(test::kApiKey), nullptr, false);
  ASSERT_TRUE(message.is_object());
  EXPECT_EQ(message["templateValue"], value);
  EXPECT_GT(server.Last().EnvelopeMember("encryptMsg").size(), 20000u);
}

TEST_F(SecondaryTest, ChineseTextTravelsBothWays) {
  // U+4E57 ends in a 0x5C byte in GBK: it must not read as a backslash anywhere.
  const std::string reply = R"({"status":"0","nickname":"乗王小明","emoji":"😀"})";
  server.Script(Json(reply));
  Buffer out;
  ASSERT_EQ(GetMemberList("1", "20", "", test::Ansi("乗王").c_str(), out), 1);
  EXPECT_NE(server.Last().Message(test::kApiKey).find(R"("search":"乗王")"), std::string::npos);
  EXPECT_EQ(std::string(out.get()), test::Ansi(reply));
  if (test::Ansi("王") != "王") {  // a code page other than UTF-8: no emoji there
    EXPECT_NE(std::string(out.get()).find("\"emoji\":\"?"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
