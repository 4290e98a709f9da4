/*
 * Checks the exact JSON text that messages are written as, and the shape of the message classes
 * behind it. A message is a list of names and a list of values matched by position; WriteMessage
 * turns them into one object in that order, and the tests compare the result byte for byte.
 * Hand-made lists try the writer's rules, while real classes show that their names, values and
 * field counts agree. The escaping and nesting tests drive JsonText directly, chaining calls from
 * BeginObject to EndObject before Take.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client/messages.h"
#include "pipeline/json_text.h"
#include "support/fixture.h"

namespace corvane {
namespace {

// An arbitrary field list, for the writer's own rules.
struct ListedMessage {
  // Views only: the text they point at must outlive the message, as the string literals used here
  // do.
  std::vector<std::string_view> names;
  std::vector<std::string> values;
};

// The qualified call reaches the library's two-list function; unqualified, this overload would
// hide it. Message classes are not ListedMessage, so their calls find their own overload through
// their argument's namespace.
std::string WriteMessage(const ListedMessage& message) {
  return corvane::WriteMessage(message.names, message.values);
}

TEST(MessageWriter, GetAccessTokenWorkedExample) {
  const std::string app_id = test::kAppID;
  const std::array<std::string, 1> code{"CODE-9"};
  const TGetAccessToken message({app_id, "Hestal", app_id}, code);
  EXPECT_EQ(WriteMessage(message), R"({"appID":")" + app_id +
                                       R"(","appName":"Hestal","accessToken":")" + app_id +
                                       R"(","code":"CODE-9","encryptMsg":null})");
}

// The empty search is still written, as "", while api and its value X vanish.
TEST(MessageWriter, PlainValuesExample) {
  const ListedMessage message({"api", "appName", "search", "title", "encryptMsg"},
                              {"X", "Hestal", "", "a\"b", "null"});
  EXPECT_EQ(WriteMessage(message),
            R"({"appName":"Hestal","search":"","title":"a\"b","encryptMsg":null})");
}

// The raw value, and the JSON expected for it, quotes included.
struct ValueCase {
  std::string value;
  std::string written;
};

class ValueRule : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueRule, WritesTheValueAsAJsonStringBody) {
  const ListedMessage message({"api", "v", "encryptMsg"}, {"A", GetParam().value, "null"});
  const std::string text = WriteMessage(message);
  EXPECT_EQ(text, R"({"v":)" + GetParam().written + R"(,"encryptMsg":null})");
  // With exceptions off, bad JSON gives a discarded value, which is no object, so the next line
  // fails and prints the text.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << text;
  // The text null parses to a JSON null, not a string, so it cannot be compared with its input.
  if (GetParam().value != "null") {
    EXPECT_EQ(parsed["v"], GetParam().value);
  }
}

// Only the exact lower-case null becomes the literal: NULL, Null and null with a trailing space
// stay strings. Slashes and 0x7F pass through unescaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueRule,
    ::testing::Values(
        ValueCase{"", R"("")"}, ValueCase{"plain", R"("plain")"},
        ValueCase{"say \"hi\"", R"("say \"hi\"")"}, ValueCase{"a\\b", R"("a\\b")"},
        ValueCase{"t\tn\nr\rb\bf\f", R"("t\tn\nr\rb\bf\f")"},
        ValueCase{std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        ValueCase{"http://a/b", R"("http://a/b")"}, ValueCase{"\x7f", "\"\x7f\""},
        ValueCase{"中文", R"("中文")"},
        // U+4E57: its GBK form ends in 0x5C, a backslash; inside the library it is UTF-8.
        ValueCase{"乗", R"("乗")"}, ValueCase{"NULL", R"("NULL")"}, ValueCase{"Null", R"("Null")"},
        ValueCase{"null ", R"("null ")"},
        // Exactly null: the JSON literal, still followed by a comma.
        ValueCase{"null", "null"}));

// Long values are scanned eight bytes at a time: a byte that needs escaping is escaped at
// whatever offset it stands, among ASCII or Chinese.
TEST(MessageWriter, EscapesAtEveryOffset) {
  const struct {
    std::string byte, escaped;
  } specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"}};
  for (const std::string filler : {"a", "中"}) {
    for (const auto& special : specials) {
      // With "a" the special byte stands at offsets 0 to 19 of 20 bytes. The Chinese filler takes
      // three bytes, so the offsets are 0, 3, 6 up to 57, which also meet all eight positions in a
      // word.
      for (size_t before = 0; before < 20; ++before) {
        std::string head, tail;
        for (size_t i = 0; i < before; ++i) head += filler;
        for (size_t i = before; i < 19; ++i) tail += filler;
        JsonText text;
        text.BeginObject().String("v", head + special.byte + tail).EndObject();
        EXPECT_EQ(text.Take(), R"({"v":")" + head + special.escaped + tail + R"("})")
            << before << " " << filler;
      }
    }
  }
  // Stops side by side in one word: each is escaped, none is skipped.
  JsonText text;
  // The first eight bytes are a, b, four stops in a row, c and d.
  text.BeginObject().String("v", "ab\x01\"\\\ncdefgh").EndObject();
  EXPECT_EQ(text.Take(), R"({"v":"ab\u0001\"\\\ncdefgh"})");
}

// api is dropped by name, not by position: the second one, in mid-list, goes too and leaves no
// stray comma.
TEST(MessageWriter, ApiIsNeverWritten) {
  const ListedMessage message({"api", "x", "api", "encryptMsg"}, {"A", "1", "B", "null"});
  EXPECT_EQ(WriteMessage(message), R"({"x":"1","encryptMsg":null})");
}

TEST(MessageWriter, NullInEveryFieldStaysValidJson) {
  const ListedMessage message({"api", "a", "b", "encryptMsg"}, {"x", "null", "null", "null"});
  EXPECT_EQ(WriteMessage(message), R"({"a":null,"b":null,"encryptMsg":null})");
}

// The constructor puts the class's api name first and the text null last, around the login values
// and inputs. An unknown name reads as empty, just like a field that is empty.
TEST(MessageClass, ValuesFollowTheNamesAndReadByName) {
  const std::array<std::string, 2> inputs{"CS", "7"};
  const TDeleTemplate message({"app", "Hestal", "tok"}, inputs);
  EXPECT_EQ(message.values().size(), TDeleTemplate::kNames.size());
  EXPECT_EQ(message.values().front(), "DeleTemplate");
  EXPECT_EQ(message.values().back(), "null");
  EXPECT_EQ(message.Value("appID"), "app");
  EXPECT_EQ(message.Value("id"), "7");
  EXPECT_EQ(message.Value("missing"), "");
}

// b has no value at its position, so the writer ends with a.
TEST(MessageWriter, NamesWithoutValuesAreLeftOut) {
  EXPECT_EQ(WriteMessage(ListedMessage{{"api", "a", "b"}, {"X", "1"}}), R"({"a":"1"})");
}

struct ClassShape {
  std::string_view api;
  size_t fields;
};

// Expands to one entry per class, in the order of the template arguments.
template <class... Message>
std::vector<ClassShape> Shapes() {
  return {ClassShape{Message::kApi, Message::kNames.size()}...};
}

TEST(MessageClass, AllThirtyTwoClassesHaveTheirFieldCounts) {
  const std::vector<ClassShape> shapes =
      Shapes<TOAuthLogin, TGetAccessToken, TGetCustServiceList, TAuthCodeLogin, TGetPayConfig,
             TRequestMicroPay, TQueryPayStatus, TRevokePayOrder, TRefundPayOrder, TGetWXAccountInfo,
             TQueryMemberOpenId, TGetMemberList, TGetMemberInfo, TGetFansTagList, TFansTagging,
             TGetMemberCardList, TMemberCarding, TSetMemberConsumeInfo, TGetMemberConsumeUploadDate,
             TGetMemberConsumeDetail, TClearMemberConsumeDetail, TAddMemberMsg, TGetTemplateList,
             TAddTemplate, TQueryTemplate, TDeleTemplate, TSendTemplateMsg, TGetWXCardList,
             TWXCardCodeConsume, TGetWXCardInfo, TGetMemberWXCardList, TGetWXCardLandingToken>();
  // Matched by position with the classes above, so both lists must change together. Counts include
  // api and encryptMsg: TGetAccessToken has 6, the five keys of the worked example plus the
  // unwritten api.
  const std::vector<size_t> expected{7, 6,  7, 11, 7, 14, 10, 12, 14, 6, 9,  10, 7,  9, 8,  9,
                                     8, 10, 7, 12, 8, 10, 9,  8,  8,  7, 12, 10, 10, 7, 14, 11};
  // Stops here on a mismatch, since the loop indexes expected by the size of shapes.
  ASSERT_EQ(shapes.size(), 32u);
  for (size_t i = 0; i < shapes.size(); ++i) {
    EXPECT_EQ(shapes[i].fields, expected[i]) << shapes[i].api;
  }
}

// The comma before b must come back after the nested array closes, and none may follow an opening
// bracket.
TEST(JsonText, NestsObjectsAndArraysWithSingleCommas) {
  JsonText text;
  text.BeginObject().String("a", "1").BeginArray("items").BeginObject().Null("x").EndObject();
  text.EndArray().String("b", "2").EndObject();
  EXPECT_EQ(text.Take(), R"({"a":"1","items":[{"x":null}],"b":"2"})");
}

}  // namespace
}  // namespace corvane
