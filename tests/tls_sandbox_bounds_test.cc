// output_bounds_test's rule against the sandbox of the tls_sandbox fixture, whose refusals
// name what they refuse: a payment code of 3000 digits or an openId of 3000 bytes comes back
// in the errMsg, whole in outText (the service's text) and cut in GetLastOutcome's detail,
// each output in a buffer of its CORVANE_*_SIZE with guard bytes after it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "corvane.h"
#include "support/code_page.h"
#include "support/fixture.h"
#include "support/flow_clock.h"
#include "support/guarded_outputs.h"

namespace corvane {
namespace {

using test::Ansi;
using test::GuardedOutputs;

constexpr size_t kServiceTextSize = 1 << 16;
const std::string kOrigin = "https://localhost:" + std::to_string(CORVANE_TLS_SANDBOX_PORT);
const std::string kLogin = R"({"phone":"13800000000","psw":"corvane-demo"})";

std::string Repeat(std::string_view text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

struct SandboxCase {
  std::string name;
  // Makes the call, logged in, with the buffers it adds to outputs; journal: a free name.
  std::function<void(GuardedOutputs&, const std::string& journal)> call;
  std::vector<std::string> cut;
};

void PrintTo(const SandboxCase& sandbox, std::ostream* out) { *out << sandbox.name; }

// The service's own text: whole, and naming what the case sent.
void ExpectNamed(const char* out, std::string_view sent) {
  EXPECT_NE(port::AnsiToUtf8(out).find(sent), std::string::npos) << port::AnsiToUtf8(out);
}

std::vector<SandboxCase> Cases() {
  static const std::string code(3000, '8');
  static const std::string open_id = "o" + Repeat("会员", 1000);
  return {
      {"LongPaymentCode",
       [](GuardedOutputs& o, const std::string&) {
         char* out = o.Add("service's outText", kServiceTextSize);
         EXPECT_EQ(RequestMicroPay("WXPAY", "BOUNDS-1", code.c_str(), "0.01", "", "001", "",
                                   Ansi(kLogin).c_str(), out),
                   0);
         ExpectNamed(out, code);
       },
       {"detail"}},
      {"LongPaymentCodeInTheFlow",
       [](GuardedOutputs& o, const std::string& journal) {
         char* verdict = o.Add("verdict", CORVANE_VERDICT_SIZE);
         char* out = o.Add("service's outText", kServiceTextSize);
         EXPECT_EQ(TakeMicroPay("WXPAY", "BOUNDS-2", code.c_str(), "0.01", "", "001", "",
                                Ansi(kLogin).c_str(), Ansi(journal).c_str(), 5, 10, verdict, out),
                   0);
       },
       {"detail"}},
      {"LongOpenId",
       [](GuardedOutputs& o, const std::string&) {
         char* out = o.Add("service's outText", kServiceTextSize);
         EXPECT_EQ(GetMemberInfo(Ansi(open_id).c_str(), out), 0);
         ExpectNamed(out, open_id);
       },
       {"detail"}},
  };
}

std::string ReadCa() {
  std::ifstream in(CORVANE_TLS_TEST_CERTS "/ca.pem", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class SandboxBounds : public ::testing::TestWithParam<std::tuple<SandboxCase, test::HostCodePage>> {
 protected:
  void SetUp() override {
    const std::string ca = ReadCa();
    ASSERT_FALSE(ca.empty()) << "no test CA: the tls_certs fixture did not run";
    if (!port::SetExtraTrustedCas(ca)) GTEST_SKIP() << "this port has no TLS client yet";
    testing::ResetLibrary(kOrigin + "/OpenApi.ashx");
    testing::SetFlowClock(&clock_);
    std::string name = std::get<0>(GetParam()).name + "_" + std::get<1>(GetParam()).name;
    journal_ = std::filesystem::temp_directory_path() / ("corvane_sandbox_bounds_" + name);
    std::filesystem::remove(journal_);
  }
  void TearDown() override {
    testing::SetFlowClock(nullptr);
    std::error_code ignored;
    std::filesystem::remove(journal_, ignored);
  }

  test::JumpClock clock_;
  std::filesystem::path journal_;
};

TEST_P(SandboxBounds, EveryOutputFitsItsBuffer) {
  const auto& [sandbox, page] = GetParam();
  const test::CodePageScope scope(page);
  if (!scope) GTEST_SKIP() << page.name << " is not installed";
  test::Buffer access, refresh, key, expires, error;
  ASSERT_EQ(GetTokenEx(access, refresh, key, expires, Ansi(kLogin).c_str(), error), 1)
      << error.text();
  SetTokenEx(access, refresh, key, expires);  // the member exports' client too
  GuardedOutputs outputs;
  const std::u8string journal = journal_.u8string();
  sandbox.call(outputs, std::string(journal.begin(), journal.end()));
  outputs.TakeLastOutcome();
  outputs.ExpectBounded(page.charset, sandbox.cut);
  EXPECT_EQ(outputs["kind"].written(), "refused");
}

INSTANTIATE_TEST_SUITE_P(Cases, SandboxBounds,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::ValuesIn(test::TestCodePages())),
                         [](const auto& info) { return test::CaseAndCodePageName(info); });

}  // namespace
}  // namespace corvane
