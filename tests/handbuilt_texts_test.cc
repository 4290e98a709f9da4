/*
 * Checks, byte for byte, the message text that two exports send, and what they hand back to the
 * caller. Each test scripts the server's reply first, calls the export, and then takes the message
 * out of the last request and compares it with a text written out here. Because whole texts are
 * compared, the order of the members and the escaping count as well as the values. Inputs go in
 * through test::Ansi where they are Chinese, while the expected texts are UTF-8.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

// A success reply; each test scripts the replies its own calls take.
constexpr char kAccepted[] = R"({"status":"0","token":"LT"})";

class HandBuilt : public test::ClientTest {
 protected:
  // The override hides the base's SetUp, which therefore has to be called here, before the login
  // that builds on it.
  void SetUp() override {
    ClientTest::SetUp();
    LoggedIn();
  }
  // Reads the latest request only, so it belongs after the call under test. Parsing runs without
  // exceptions: a broken text fails the expectation and is still returned for the comparison.
  std::string Sent() {
    const std::string text = server.Last().Message(test::kApiKey);
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_object()) << text;
    return text;
  }
  // The members that open both messages, left unfinished after a comma; the caller appends the
  // rest and the closing brace.
  std::string Head() {
    return std::string(R"({"appID":")") + test::kAppID +
           R"(","appName":"Hestal","accessToken":"TOKEN-1","custServiceID":"CS-MEMBER",)";
  }
};

// --- consumption upload -----------------------------------------------------------------

struct UploadCase {
  std::string name;
  // The three sn values alone decide which records are present. A null pointer, an empty text and
  // one of blanks all mean that the record is missing.
  const char* consume_sn;
  const char* balance_sn;
  const char* credit_sn;
  std::string items;  // the record set as sent
};

class Upload : public HandBuilt, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(Upload, SendsPresentRecordsAndNullForTheOthers) {
  const UploadCase& c = GetParam();
  server.Script(Json(kAccepted));
  Buffer out;
  // The other fields are filled in every case, even beside a blank sn, which shows that they do
  // not bring a record back.
  ASSERT_EQ(UploadMemberConsumeDetail(
                "o1", c.consume_sn, test::Ansi("餐费").c_str(), "10", "100", "set\"1", "2026-12-23",
                c.balance_sn, test::Ansi("充值").c_str(), "1", "2", "3", "", "d", c.credit_sn,
                test::Ansi("积分").c_str(), "4", "5", "9", "s", "d2", out),
            1);
  // The reply carries a token, yet a successful upload gives the caller an empty text.
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(server.Last().EnvelopeMember("api"), "UploadMemberConsumeDetail");
  EXPECT_EQ(server.Last().Path(), "/gate/member");
  EXPECT_EQ(Sent(), Head() + R"("openId":"o1","items":[{)" + c.items + "}]}");
}

constexpr char kConsume[] =
    R"("consume":{"sn":"C1","title":"餐费","money":"10","total":"100","setInfo":"set\"1",)"
    R"("date":"2026-12-23"})";
// The blanks around B1 stay: they are ignored in deciding whether the record is present, but the
// value is sent as given. An empty setInfo likewise goes out as an empty text, not as null.
constexpr char kBalance[] =
    R"("balance":{"sn":" B1 ","title":"充值","before":"1","change":"2","after":"3","setInfo":"",)"
    R"("date":"d"})";
constexpr char kCredit[] =
    R"("credit":{"sn":"K1","title":"积分","before":"4","change":"5","after":"9","setInfo":"s",)"
    R"("date":"d2"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, Upload,
    ::testing::Values(UploadCase{"AllBlank", "", nullptr, " \t",
                                 R"("consume":null,"balance":null,"credit":null)"},
                      UploadCase{"OnlyCredit", "", "", "K1",
                                 std::string(R"("consume":null,"balance":null,)") + kCredit},
                      UploadCase{"OnlyConsume", "C1", "  ", "",
                                 std::string(kConsume) + R"(,"balance":null,"credit":null)"},
                      UploadCase{"AllThree", "C1", " B1 ", "K1",
                                 std::string(kConsume) + "," + kBalance + "," + kCredit}),
    [](const auto& info) { return info.param.name; });

TEST_F(HandBuilt, UploadFailureGivesTheStatusForm) {
  server.Script(Json(R"({"status":"2","errMsg":"openId 无效"})"));
  Buffer out;
  // Empty inputs are not refused before sending; the error text below is the scripted reply's
  // status and errMsg joined by a colon.
  EXPECT_EQ(UploadMemberConsumeDetail("o", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                      "", "", "", "", "", "", out),
            0);
  EXPECT_EQ(out.text(), "2:openId 无效");
}

TEST_F(HandBuilt, UploadOfLongChineseTitlesIsSentWhole) {
  // Seven characters of 3 bytes each are added per round, so the loop stops at 429 rounds and 9009
  // bytes; with three records the titles alone come to about 27 KB.
  std::string title;
  while (title.size() < 9000) title += "很长的商品名称";
  const std::string ansi = test::Ansi(title);
  server.Script(Json(kAccepted));
  Buffer out;
  ASSERT_EQ(
      UploadMemberConsumeDetail("o1", "C1", ansi.c_str(), "1", "1", "", "", "B1", ansi.c_str(), "",
                                "", "", "", "", "K1", ansi.c_str(), "", "", "", "", "", out),
      1);
  const nlohmann::json sent = nlohmann::json::parse(Sent(), nullptr, false);
  // The credit record is the last in the message, so a text cut short anywhere would lose or
  // damage it.
  EXPECT_EQ(sent["items"][0]["credit"]["title"], title);
}

// --- card landing token -----------------------------------------------------------------

TEST_F(HandBuilt, LandingTextNestsTheCardAndQuotesEveryValue) {
  server.Script(Json(kAccepted));
  Buffer out;
  // The title is the word null, which must arrive as a quoted text and not as JSON's null; the
  // line break and the quotes must arrive escaped.
  ASSERT_EQ(GetWXCardLandingToken("o1", "null", "line\n\"quoted\"", "c1", "42", out), 1);
  EXPECT_EQ(out.text(), kAccepted);
  EXPECT_EQ(server.Last().EnvelopeMember("api"), "GetWXCardLandingToken");
  const std::string sent = Sent();
  EXPECT_EQ(sent, Head() + R"("openId":"o1","title":"null","describe":"line\n\"quoted\"",)"
                           R"("items":[{"cardId":"c1","code":"42"}]})");
  // The api name travels in the envelope, where it was read above, and is not repeated inside the
  // message.
  EXPECT_EQ(sent.find("encryptMsg"), std::string::npos);
  EXPECT_EQ(sent.find("\"api\""), std::string::npos);
}

TEST_F(HandBuilt, LandingFailureGivesTheStatusForm) {
  server.Script(Json(R"({"status":"8","errMsg":"卡券不存在"})"));
  Buffer out;
  EXPECT_EQ(GetWXCardLandingToken("", "", "", "", "", out), 0);
  EXPECT_EQ(out.text(), "8:卡券不存在");
}

}  // namespace
}  // namespace corvane
