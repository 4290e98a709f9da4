// Under an output limit no buffer receives more than the limit, NUL included; a call whose
// outputs would not all fit writes none of them and says so where its error text goes.
#include <gtest/gtest.h>

#include <functional>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

constexpr char kTooLarge[] = "结果超出缓冲区";

// One family of outputs: a call whose success fills `outputs`, and the longest of them.
struct Family {
  std::string name;
  std::vector<test::ScriptedReply> replies;
  // Calls the export with its outputs, in order; the last is where its error text goes.
  std::function<CorvaneBool(std::vector<Buffer>& buffers)> call;
  size_t buffers;
  std::string longest;  // the longest text the call writes, in UTF-8
  bool has_error_buffer = true;
};

const char kLogin[] = R"({"phone":"1","psw":"2"})";

std::vector<Family> Families() {
  const std::string list =
      R"({"status":"0","errMsg":"","items":[{"openId":"oCorvane","nickname":"王小明"}]})";
  const std::string refused = R"({"status":"4013","errMsg":"会员不存在,请检查 openId"})";
  return {
      {"WholeReply",
       {Json(list)},
       [](auto& b) { return GetMemberList("1", "20", "", "", b[0]); },
       1,
       list},
      {"StatusFormError",
       {Json(refused)},
       [](auto& b) { return GetMemberInfo("o1", b[0]); },
       1,
       "4013:会员不存在,请检查 openId"},
      {"OneMember",
       {Json(R"({"status":"0","openId":"oCorvaneDemo0001-0123456789abcdef"})")},
       [](auto& b) { return WXCardCodeConsume("880000000001", "pCard", "", "1", b[0]); },
       1,
       "oCorvaneDemo0001-0123456789abcdef"},
      {"PayStatus",
       {Json(R"({"status":"0","payStatus":"USERPAYING-PLEASE-WAIT-FOR-THE-CUSTOMER"})")},
       [](auto& b) { return QueryPayStatus("WXPAY", "T-1", "", kLogin, b[0]); },
       1,
       "USERPAYING-PLEASE-WAIT-FOR-THE-CUSTOMER"},
      {"AccountAndSuccess",
       {Json(R"({"status":"0","phone":"13800000000","psw":"a-rather-long-password-here",)"
             R"("code":"BC"})")},
       [](auto& b) {
         return AuthCodeLogin("a", "b", "c", "d", "e", "f", b[0], b[1], b[2], nullptr, b[3]);
       },
       4,
       "a-rather-long-password-here"},
      {"LoginState",
       {Json(R"({"status":"0","code":"C1"})"),
        Json(R"({"status":"0","accessToken":"ACCESS-TOKEN-0123456789-abcdefghij",)"
             R"("refreshToken":"R","apiKey":"K","expiresIn":7200})")},
       [](auto& b) { return GetTokenEx(b[0], b[1], b[2], b[3], kLogin, b[4]); },
       5,
       "ACCESS-TOKEN-0123456789-abcdefghij"},
      {"CurrentLoginState",
       {},
       [](auto& b) { return GetCurrentTokenEx(b[0], b[1], b[2], b[3]); },
       4,
       "TOKEN-1-and-a-long-tail-to-be-the-longest",
       false},
  };
}

class OutputLimit : public test::ClientTest, public ::testing::WithParamInterface<Family> {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    LoggedIn();
    primary().token.accessToken = "TOKEN-1-and-a-long-tail-to-be-the-longest";
  }
  void TearDown() override {
    SetOutputLimit(0);
    ClientTest::TearDown();
  }
  // Runs the family's call under limit; its buffers afterwards.
  std::vector<Buffer> Run(unsigned limit) {
    for (const test::ScriptedReply& reply : GetParam().replies) server.Script(reply);
    EXPECT_EQ(SetOutputLimit(limit), 1);
    std::vector<Buffer> buffers(GetParam().buffers);
    result = GetParam().call(buffers);
    return buffers;
  }
  // The limit that the longest output just fits: its ANSI bytes and the NUL.
  unsigned Fitting() const {
    return static_cast<unsigned>(test::Ansi(GetParam().longest).size() + 1);
  }

  CorvaneBool result = 0;
};

TEST_P(OutputLimit, AnOutputThatJustFitsIsWritten) {
  const std::vector<Buffer> unlimited = Run(0);
  const CorvaneBool unlimited_result = result;
  for (unsigned limit : {Fitting(), Fitting() + 1}) {
    const std::vector<Buffer> limited = Run(limit);
    EXPECT_EQ(result, unlimited_result) << limit;
    for (size_t i = 0; i < limited.size(); ++i) {
      EXPECT_EQ(limited[i].text(), unlimited[i].text()) << limit << " buffer " << i;
    }
  }
}

TEST_P(OutputLimit, OneOutputTooLargeWritesNone) {
  const std::vector<Buffer> buffers = Run(Fitting() - 1);
  EXPECT_EQ(result, 0);
  const size_t error = GetParam().has_error_buffer ? buffers.size() - 1 : buffers.size();
  for (size_t i = 0; i < error; ++i) EXPECT_TRUE(buffers[i].untouched()) << "buffer " << i;
  if (error < buffers.size()) {
    // The limits here are all larger than the notice itself.
    EXPECT_EQ(buffers[error].text(), kTooLarge);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, OutputLimit, ::testing::ValuesIn(Families()),
                         [](const auto& info) { return info.param.name; });

class OutputLimitEdges : public test::ClientTest {};

TEST_F(OutputLimitEdges, TheNoticeIsNeverCut) {
  LoggedIn();
  server.Script(Json(R"({"status":"0","items":[{"a":"a long enough list reply text"}]})"));
  SetOutputLimit(4);  // less than the notice needs
  Buffer out;
  EXPECT_EQ(GetMemberList("1", "20", "", "", out), 0);
  EXPECT_TRUE(out.untouched());
  SetOutputLimit(0);
}

TEST_F(OutputLimitEdges, NothingToWriteFitsAnyLimit) {
  LoggedIn();
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  SetOutputLimit(1);
  Buffer out;
  EXPECT_EQ(QueryPayStatus("WXPAY", "T-1", "", kLogin, out), 1);
  EXPECT_TRUE(out.untouched());
  SetOutputLimit(0);
}

}  // namespace
}  // namespace corvane
