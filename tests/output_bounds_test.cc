// The library's own texts fit the buffers corvane.h names, whatever the inputs, paths and
// replies: each output lands in a buffer of its CORVANE_*_SIZE with guard bytes after it, in
// every code page this platform's tests can take (the C locale and GBK on Linux, 936 under
// Wine), and what it holds is whole characters, cut with the mark where it was too long. The
// service's own texts are not cut. tls_sandbox_bounds_test runs the sandbox's rows.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "corvane.h"
#include "support/code_page.h"
#include "support/environment.h"
#include "support/fixture.h"
#include "support/flow_clock.h"
#include "support/guarded_outputs.h"

namespace corvane {
namespace {

using test::Ansi;
using test::GuardedOutputs;
using test::Json;
using test::ScriptedReply;

constexpr char kLogin[] = R"({"phone":"1","psw":"2"})";
// Room for the longest reply below: the service's texts arrive whole.
constexpr size_t kServiceTextSize = 1 << 16;

std::string Repeat(std::string_view text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

// What a case's call has: a folder of its own for journals and settings files (UTF-8).
struct Scratch {
  std::filesystem::path folder;
  std::string Utf8(const std::filesystem::path& path) const {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  }
};

struct BoundsCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  // Makes the call with the buffers it adds to outputs, its inputs in the code page in force.
  std::function<void(GuardedOutputs&, const Scratch&)> call;
  std::vector<std::string> cut;  // the outputs that come out cut, GetLastOutcome's included
  std::function<void(const GuardedOutputs&)> also = [](const GuardedOutputs&) {};
};

// A journal in a folder that does not exist: the name comes back in outText and the detail.
// parity: of the ANSI bytes before the Chinese, so that of the two cases one would have a
// double-byte character cut in two by a cut that counts bytes only.
void TakeWithJournal(GuardedOutputs& outputs, const Scratch& scratch, size_t parity) {
  std::string journal = scratch.Utf8(scratch.folder / "no-such-folder") + "/";
  if (Ansi(journal).size() % 2 != parity) journal += "x";
  journal += Repeat("账本", 350) + ".journal";
  char* verdict = outputs.Add("verdict", CORVANE_VERDICT_SIZE);
  char* out = outputs.Add("outText", CORVANE_TEXT_SIZE);
  EXPECT_EQ(TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "", "001", "", kLogin,
                         Ansi(journal).c_str(), 5, 10, verdict, out),
            0);
}

// One open order per line in the journal's own form.
std::string OpenOrders(const std::vector<std::string>& trade_nos) {
  std::string lines;
  for (const std::string& trade_no : trade_nos) lines += "open\t" + trade_no + "\tWXPAY\t0.01\n";
  return lines;
}

void Resolve(GuardedOutputs& outputs, const Scratch& scratch,
             const std::vector<std::string>& trade_nos, CorvaneBool result) {
  const std::filesystem::path journal = scratch.folder / "till.journal";
  std::ofstream(journal, std::ios::binary) << OpenOrders(trade_nos);
  char* out = outputs.Add("outText", CORVANE_LINES_SIZE);
  EXPECT_EQ(ResolvePendingPays(Ansi(scratch.Utf8(journal)).c_str(), kLogin, out), result);
}

std::vector<std::string> ManyTradeNos() {
  std::vector<std::string> trade_nos;
  for (int i = 0; i < 120; ++i) {
    trade_nos.push_back("T-" + std::string(34, '0' + i % 10) + "-" + std::to_string(1000 + i));
  }
  return trade_nos;
}

void PrintTo(const BoundsCase& bounds, std::ostream* out) { *out << bounds.name; }

std::vector<BoundsCase> Cases() {
  using R = std::vector<ScriptedReply>;
  const std::string long_refusal = Repeat("付款码已失效", 300);
  return {
      {"LongJournalName",
       R{},
       [](GuardedOutputs& o, const Scratch& s) { TakeWithJournal(o, s, 0); },
       {"outText", "detail"}},
      {"LongJournalNameOddLead",
       R{},
       [](GuardedOutputs& o, const Scratch& s) { TakeWithJournal(o, s, 1); },
       {"outText", "detail"}},
      // A "status" of 1000 digits is the code, and a long errMsg is in the detail.
      {"HostileStatus",
       R{Json(R"({"status":")" + std::string(1000, '7') + R"(","errMsg":")" + long_refusal +
              R"("})")},
       [](GuardedOutputs& o, const Scratch&) {
         GetMemberInfo("o1", o.Add("service's outText", kServiceTextSize));
       },
       {"code", "detail"},
       [](const GuardedOutputs& o) {
         EXPECT_EQ(o["code"].written(), std::string(CORVANE_CODE_SIZE - 4, '7') + "...");
       }},
      // A code is ASCII in every code page: one '?' per character beyond it.
      {"HostileChineseStatus",
       R{Json(R"({"status":"9)" + Repeat("状", 100) + R"(","errMsg":"x"})")},
       [](GuardedOutputs& o, const Scratch&) {
         GetMemberInfo("o1", o.Add("service's outText", kServiceTextSize));
       },
       {"code"},
       [](const GuardedOutputs& o) {
         EXPECT_EQ(o["code"].written(), "9" + std::string(CORVANE_CODE_SIZE - 5, '?') + "...");
       }},
      // The errMsg is the service's: outText has it whole, only the detail is cut.
      {"LongRefusalOfAPayment",
       R{Json(R"({"status":"3001","errMsg":")" + long_refusal + R"("})")},
       [long_refusal](GuardedOutputs& o, const Scratch&) {
         char* out = o.Add("service's outText", kServiceTextSize);
         EXPECT_EQ(RequestMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "", "001", "",
                                   kLogin, out),
                   0);
         EXPECT_EQ(port::AnsiToUtf8(out), long_refusal);
       },
       {"detail"}},
      {"LongRefusalInTheFlow",
       R{Json(R"({"status":"3001","errMsg":")" + long_refusal + R"("})")},
       [long_refusal](GuardedOutputs& o, const Scratch& s) {
         char* verdict = o.Add("verdict", CORVANE_VERDICT_SIZE);
         char* out = o.Add("service's outText", kServiceTextSize);
         EXPECT_EQ(
             TakeMicroPay("WXPAY", "T1", "130000000000000001", "0.01", "", "001", "", kLogin,
                          Ansi(s.Utf8(s.folder / "till.journal")).c_str(), 5, 10, verdict, out),
             0);
         EXPECT_STREQ(verdict, "not-paid");
         EXPECT_EQ(port::AnsiToUtf8(out), long_refusal);
       },
       {"detail"}},
      // As many whole lines as fit before the mark's line.
      {"ManyOrdersResolved",
       R(120, Json(R"({"status":"0","payStatus":"Success"})")),
       [](GuardedOutputs& o, const Scratch& s) { Resolve(o, s, ManyTradeNos(), 1); },
       {"outText"},
       [](const GuardedOutputs& o) {
         std::string expected;
         for (const std::string& trade_no : ManyTradeNos()) {
           const std::string line = trade_no + " paid\n";
           if (expected.size() + line.size() + 4 >= CORVANE_LINES_SIZE) break;
           expected += line;
         }
         EXPECT_EQ(o["outText"].written(), expected + "...\n");
       }},
      // Not even its one line fits: cut by character.
      {"AnOrderWithALongTradeNoResolved",
       R{Json(R"({"status":"0","payStatus":"Success"})")},
       [](GuardedOutputs& o, const Scratch& s) { Resolve(o, s, {"T" + Repeat("单", 2500)}, 1); },
       {"outText"}},
      // A refused settings file names the bad value in every export's error text.
      {"RefusedSettingsFile",
       R{},
       [](GuardedOutputs& o, const Scratch& s) {
         const std::filesystem::path file = s.folder / "corvane.ini";
         std::ofstream(file, std::ios::binary)
             << "[service]\nprimary_service_id=" << Repeat("服务", 600) << "\n";
         test::SetEnvironment("CORVANE_CONFIG", s.Utf8(file));
         testing::ReloadLibrary();
         test::UnsetEnvironment("CORVANE_CONFIG");
         EXPECT_NE(Library().refusal, "");
         EXPECT_EQ(GetTokenEx(nullptr, nullptr, nullptr, nullptr, kLogin,
                              o.Add("errorText", CORVANE_TEXT_SIZE)),
                   0);
       },
       {"errorText", "detail"}},
      {"Version",
       R{},
       [](GuardedOutputs& o, const Scratch&) {
         EXPECT_EQ(GetLibraryVersion(o.Add("versionOut", CORVANE_VERSION_SIZE)), 1);
       },
       {}},
  };
}

class OutputBounds
    : public test::ClientTest,
      public ::testing::WithParamInterface<std::tuple<BoundsCase, test::HostCodePage>> {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    testing::SetFlowClock(&clock_);
    scratch_.folder =
        std::filesystem::temp_directory_path() /
        ("corvane_bounds_" + std::get<0>(GetParam()).name + "_" + std::get<1>(GetParam()).name);
    std::filesystem::remove_all(scratch_.folder);
    std::filesystem::create_directories(scratch_.folder);
  }
  void TearDown() override {
    testing::SetFlowClock(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_.folder, ignored);
    ClientTest::TearDown();
  }

  test::JumpClock clock_;
  Scratch scratch_;
};

TEST_P(OutputBounds, EveryOutputFitsItsBuffer) {
  const auto& [bounds, page] = GetParam();
  const test::CodePageScope scope(page);
  if (!scope) GTEST_SKIP() << page.name << " is not installed";
  LoggedIn();
  for (const ScriptedReply& reply : bounds.replies) server.Script(reply);
  GuardedOutputs outputs;
  bounds.call(outputs, scratch_);
  outputs.TakeLastOutcome();
  outputs.ExpectBounded(page.charset, bounds.cut);
  bounds.also(outputs);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputBounds,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::ValuesIn(test::TestCodePages())),
                         [](const auto& info) { return test::CaseAndCodePageName(info); });

}  // namespace
}  // namespace corvane
