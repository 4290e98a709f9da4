// Whatever a caller passes, every export answers 0 or 1, writes only NUL-terminated texts,
// names its failure, and sends only message texts that are valid JSON. All the exports come
// from the export table, whose parameter kinds sort each one's arguments into texts in and
// buffers out, so one loop can hand every input the same bad text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "abi/export_calls.h"
#include "corvane.h"
#include "support/fixture.h"
#include "support/flow_clock.h"

namespace corvane {
namespace {

using table::Export;
using table::Param;

struct ExportEntry {
  const Export* row;
  table::Symbol linked;  // the library's own function
  size_t outputs = 0;
  bool always_succeeds = false;
  // The inputs and outputs, each in their order, as the export's arguments in its order.
  CorvaneBool Call(char* const* in, char* const* out) const {
    std::vector<char*> args;
    for (const Param& param : row->params) args.push_back(param.out ? *out++ : *in++);
    return row->invoke(linked, args.data());
  }
};

// Which of its parameters are outputs: the exports that share it share the boundary's
// code paths (text in, text out, the buffer for the error text).
std::string ShapeOf(const Export& row) {
  std::string shape;
  for (const Param& param : row.params) shape += param.out ? 'O' : 'I';
  return shape;
}

// Every export of the table, split into the first of each shape and the rest; valgrind
// (tools/valgrind.sh) runs only the first ones.
std::vector<ExportEntry> Exports(bool first_of_shape) {
  std::vector<ExportEntry> entries;
  std::set<std::string> shapes;
  for (size_t i = 0; i < std::size(table::kExports); ++i) {
    const Export& row = table::kExports[i];
    if (shapes.insert(ShapeOf(row)).second != first_of_shape) continue;
    ExportEntry entry{&row, table::kLinked[i]};
    for (const Param& param : row.params) entry.outputs += param.out ? 1 : 0;
    entry.always_succeeds = row.name == "SetTokenEx" || row.name == "GetCurrentTokenEx" ||
                            row.name == "SetOutputLimit" || row.name == "GetLibraryVersion";
    entries.push_back(entry);
  }
  return entries;
}

struct BadText {
  std::string name;
  std::optional<std::string> text;  // nothing: a null pointer
};

std::vector<BadText> BadTexts() {
  return {
      {"null pointer", std::nullopt},
      {"empty", ""},
      {"1 MiB", std::string(size_t{1} << 20, 'w')},
      {"invalid bytes", std::string("\xff\xfe\xc3\x28\x81\xe4\xb8", 7)},
      {"the text null", "null"},
      {"quotes and controls", "\"}],{\\\"\x01\x1f\t\r\n\x7f'<&>\\u0000"},
  };
}

// A reply every operation accepts, so that successful paths run too.
std::string Accepting(const test::TestServer& server) {
  return std::string(R"({"status":"0","errMsg":"","code":"C1","accessToken":"T2",)") +
         R"("refreshToken":"R2","apiKey":")" + test::kApiKey +
         R"(","expiresIn":7200,"payStatus":"Success","refundStatus":"Success",)"
         R"("revokeStatus":"Success","openId":"o1","items":[{"custServiceID":"CS",)"
         R"("serviceApiGate":")" +
         server.Url("/gate") + R"("}]})";
}

class BadInput : public ::testing::TestWithParam<ExportEntry> {
 protected:
  void SetUp() override {
    // The payment flow's waits take no time, and the journals bad texts name are made in a
    // folder of the test's own.
    testing::SetFlowClock(&clock_);
    // Named by the whole test: an export stands in more than one suite, and ctest runs
    // them side by side.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = std::filesystem::temp_directory_path() /
              ("corvane_bad_input_" + name + "_" + std::string(GetParam().row->name));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    SigningSources& sources = ActiveSigningSources();
    sources.new_guid = [] { return std::string(test::kNonce); };
    sources.local_now = [] { return test::kClock; };
    sources.random_below = [](uint32_t) { return 42u; };
  }
  void TearDown() override {
    ActiveSigningSources() = SigningSources();
    SetOutputLimit(0);  // whatever a bad text set
    testing::SetFlowClock(nullptr);
    std::filesystem::current_path(home_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  test::JumpClock clock_;
  std::filesystem::path folder_, home_;

  // A fresh library, logged in and discovered, talking to server.
  static void Start(const test::TestServer& server) {
    testing::ResetLibrary(server.Url());
    for (TQvcustomplatform* client : {Library().primary.get(), Library().secondary.get()}) {
      client->token.accessToken = test::kToken;
      client->token.apiKey = test::kApiKey;
      client->softBind.custServiceID = "CS";
      client->softBind.serviceApiGate = server.Url("/gate");
    }
  }
};

// Each request's envelope is JSON and its message decrypts, under the session key or the
// application key, to a JSON object.
void ExpectValidMessages(const test::TestServer& server) {
  for (const test::RecordedRequest& request : server.Requests()) {
    const nlohmann::json envelope = nlohmann::json::parse(request.body, nullptr, false);
    ASSERT_TRUE(envelope.is_object()) << request.body.substr(0, 300);
    // The envelope read once: the messages run to tens of megabytes.
    const std::string encrypted = envelope.value("encryptMsg", "");
    bool valid = false;
    for (std::string_view key : {std::string_view(test::kApiKey), std::string_view(test::kAppID)}) {
      valid =
          valid ||
          nlohmann::json::parse(test::DecryptBase64(encrypted, key), nullptr, false).is_object();
    }
    EXPECT_TRUE(valid) << test::DecryptBase64(encrypted, test::kApiKey).substr(0, 300);
  }
}

TEST_P(BadInput, EveryInputAtOnceGivesADefinedOutcome) {
  const ExportEntry& entry = GetParam();
  constexpr size_t kBufferSize = size_t{4} << 20;
  std::vector<std::string> buffers(entry.outputs, std::string(kBufferSize, 'x'));

  for (const BadText& bad : BadTexts()) {
    for (const bool answering : {true, false}) {
      for (const bool null_outputs : {false, true}) {
        SCOPED_TRACE(bad.name + (answering ? ", answering" : ", closing") +
                     (null_outputs ? ", null outputs" : ""));
        // Each pass with a journal of its own: in one the answering pass paid for, the same
        // sale again would be a repeat and get that verdict.
        for (const auto& file : std::filesystem::directory_iterator(folder_)) {
          std::filesystem::remove_all(file.path());
        }
        test::TestServer server;
        if (answering) {
          for (int i = 0; i < 4; ++i) server.Script(test::Json(Accepting(server)));
        }
        Start(server);

        std::string text = bad.text.value_or("");
        const std::vector<char*> in(entry.row->params.size(), bad.text ? text.data() : nullptr);
        std::vector<char*> out(entry.outputs, nullptr);
        for (size_t i = 0; i < entry.outputs; ++i) {
          std::memcpy(buffers[i].data(), test::Buffer::kSentinel, sizeof test::Buffer::kSentinel);
          if (!null_outputs) out[i] = buffers[i].data();
        }

        const CorvaneBool result = entry.Call(in.data(), out.data());
        ASSERT_TRUE(result == 0 || result == 1) << result;
        // Without a service, a journal a bad text names holds nothing to resolve, and
        // GetLastOutcome reports the call before it (in one process, an earlier test's).
        if (!answering && entry.row->name != "ResolvePendingPays" &&
            entry.row->name != "GetLastOutcome") {
          EXPECT_EQ(result, entry.always_succeeds ? 1 : 0);
        }
        for (size_t i = 0; i < entry.outputs && !null_outputs; ++i) {
          ASSERT_NE(std::memchr(buffers[i].data(), '\0', kBufferSize), nullptr) << "output " << i;
        }
        // A failure names itself in the last buffer, the one for error texts.
        if (result == 0 && !null_outputs && entry.outputs > 0) {
          const std::string error = buffers.back().c_str();
          EXPECT_NE(error, test::Buffer::kSentinel);
          EXPECT_FALSE(error.empty());
        }
        ExpectValidMessages(server);
      }
    }
  }
}

std::string NameOf(const ::testing::TestParamInfo<ExportEntry>& info) {
  return std::string(info.param.row->name);
}
INSTANTIATE_TEST_SUITE_P(FirstOfShape, BadInput, ::testing::ValuesIn(Exports(true)), NameOf);
INSTANTIATE_TEST_SUITE_P(SameShape, BadInput, ::testing::ValuesIn(Exports(false)), NameOf);

}  // namespace
}  // namespace corvane
