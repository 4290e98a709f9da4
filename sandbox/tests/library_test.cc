// The library's own exports against the sandbox: what its message writer sends, the
// sandbox takes, so a till developed against the sandbox meets no surprise there.
#include <gmock/gmock.h>

#include <functional>

#include "abi/testing.h"
#include "corvane.h"
#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using ::testing::HasSubstr;

constexpr char kLogin[] = R"({"phone":"13800000000","psw":"corvane-demo"})";

class ThroughTheLibrary : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    corvane::testing::ResetLibrary("http://127.0.0.1:" + std::to_string(port_) + "/OpenApi.ashx");
    char access[256], refresh[256], key[256], expires[32], error[1024] = "";
    ASSERT_EQ(GetTokenEx(access, refresh, key, expires, kLogin, error), 1) << error;
    SetTokenEx(access, refresh, key, expires);
  }
};

// Inputs that are exactly "null" travel as the literal null and are read as that text.
struct NullInputCase {
  std::string name;
  std::function<CorvaneBool(char* out)> call;
  CorvaneBool result;
  std::string part;  // a piece of outText, empty where the export leaves it untouched
};

class NullInput : public ThroughTheLibrary, public ::testing::WithParamInterface<NullInputCase> {};

TEST_P(NullInput, IsTakenAsTheText) {
  std::string out(1 << 16, '\0');
  EXPECT_EQ(GetParam().call(out.data()), GetParam().result) << out.c_str();
  EXPECT_THAT(out.c_str(), HasSubstr(GetParam().part));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, NullInput, ::testing::Values(
    // No member's name, phone or openId holds "null"; an empty search would list four.
    NullInputCase{"MemberSearch",
                  [](char* o) { return GetMemberList("1", "10", "", "null", o); },
                  1, R"("total":0)"},
    NullInputCase{"MemberOpenId",
                  [](char* o) { return GetMemberInfo("null", o); },
                  0, "openId 'null'"},
    NullInputCase{"PaymentTexts",
                  [](char* o) {
                    return RequestMicroPay("WXPAY", "null", seed::kPaysAtOnce, "0.01", "null",
                                           "null", "null", kLogin, o) == 1
                               ? QueryPayStatus("WXPAY", "null", "null", kLogin, o)
                               : 0;
                  },
                  1, ""}),
    [](const auto& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace sandbox::test
