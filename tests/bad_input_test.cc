// Whatever a caller passes, every export answers 0 or 1, writes only NUL-terminated texts,
// names its failure, and sends only message texts that are valid JSON. The table holds
// all 35 exports; the caller below sorts each one's arguments into texts in and buffers out
// by their types, so one loop can hand every input the same bad text.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

struct ExportEntry {
  std::string name;
  size_t inputs = 0;
  size_t outputs = 0;
  std::function<CorvaneBool(const char* const* in, char* const* out)> call;
  bool always_succeeds = false;
};

template <class... Args>
struct Caller {
  static constexpr std::array<bool, sizeof...(Args)> kIsInput{std::is_same_v<Args, CorvaneIn>...};
  // Which input (or output) the k-th argument is.
  static constexpr size_t Rank(size_t k) {
    size_t rank = 0;
    for (size_t j = 0; j < k; ++j) rank += kIsInput[j] == kIsInput[k] ? 1 : 0;
    return rank;
  }
  template <class Arg, size_t kRank>
  static Arg Pick(const char* const* in, char* const* out) {
    if constexpr (std::is_same_v<Arg, CorvaneIn>) {
      return in[kRank];
    } else {
      return out[kRank];
    }
  }
  template <size_t... K>
  static CorvaneBool Call(CorvaneBool(CORVANE_CALL* f)(Args...), const char* const* in,
                          char* const* out, std::index_sequence<K...>) {
    return f(Pick<Args, Rank(K)>(in, out)...);
  }
};

template <class... Args>
ExportEntry Entry(std::string name, CorvaneBool(CORVANE_CALL* f)(Args...)) {
  static_assert(((std::is_same_v<Args, CorvaneIn> || std::is_same_v<Args, CorvaneOut>) && ...));
  ExportEntry entry;
  entry.name = std::move(name);
  entry.inputs = (size_t{0} + ... + (std::is_same_v<Args, CorvaneIn> ? 1 : 0));
  entry.outputs = sizeof...(Args) - entry.inputs;
  entry.call = [f](const char* const* in, char* const* out) {
    return Caller<Args...>::Call(f, in, out, std::index_sequence_for<Args...>());
  };
  entry.always_succeeds = entry.name == "SetTokenEx" || entry.name == "GetCurrentTokenEx";
  return entry;
}

std::vector<ExportEntry> Exports() {
  return {
      Entry("GetTokenEx", &GetTokenEx),
      Entry("SetTokenEx", &SetTokenEx),
      Entry("GetCurrentTokenEx", &GetCurrentTokenEx),
      Entry("GetCustServiceList", &GetCustServiceList),
      Entry("GetPayConfig", &GetPayConfig),
      Entry("GetPayConfigEx", &GetPayConfigEx),
      Entry("AuthCodeLogin", &AuthCodeLogin),
      Entry("RequestMicroPay", &RequestMicroPay),
      Entry("QueryPayStatus", &QueryPayStatus),
      Entry("RevokePayOrder", &RevokePayOrder),
      Entry("RefundPayOrder", &RefundPayOrder),
      Entry("GetMemberList", &GetMemberList),
      Entry("GetMemberInfo", &GetMemberInfo),
      Entry("QueryMemberOpenId", &QueryMemberOpenId),
      Entry("GetWXAccountInfo", &GetWXAccountInfo),
      Entry("GetFansTagList", &GetFansTagList),
      Entry("FansTagging", &FansTagging),
      Entry("GetMemberCardList", &GetMemberCardList),
      Entry("MemberCarding", &MemberCarding),
      Entry("SetMemberConsumeInfo", &SetMemberConsumeInfo),
      Entry("GetMemberConsumeUploadDate", &GetMemberConsumeUploadDate),
      Entry("GetMemberConsumeDetail", &GetMemberConsumeDetail),
      Entry("ClearMemberConsumeDetail", &ClearMemberConsumeDetail),
      Entry("AddMemberMsg", &AddMemberMsg),
      Entry("UploadMemberConsumeDetail", &UploadMemberConsumeDetail),
      Entry("GetTemplateList", &GetTemplateList),
      Entry("AddTemplate", &AddTemplate),
      Entry("QueryTemplate", &QueryTemplate),
      Entry("DeleTemplate", &DeleTemplate),
      Entry("SendTemplateMsg", &SendTemplateMsg),
      Entry("GetWXCardList", &GetWXCardList),
      Entry("WXCardCodeConsume", &WXCardCodeConsume),
      Entry("GetWXCardInfo", &GetWXCardInfo),
      Entry("GetMemberWXCardList", &GetMemberWXCardList),
      Entry("GetWXCardLandingToken", &GetWXCardLandingToken),
  };
}

TEST(BadInputTable, HoldsEveryExportWithItsArgumentCount) {
  std::ifstream list(std::string(CORVANE_TEST_DATA) + "/../../src/CustomPlatformToDll/exports.txt");
  ASSERT_TRUE(list) << "exports.txt not found";
  std::set<std::string> listed;
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    listed.insert(line.substr(0, space) + "/" + std::to_string(std::stoul(line.substr(space))));
  }
  std::set<std::string> table;
  for (const ExportEntry& entry : Exports()) {
    table.insert(entry.name + "/" + std::to_string(entry.inputs + entry.outputs));
  }
  EXPECT_EQ(table, listed);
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
         R"("serviceApiGate":")" + server.Url("/gate") + R"("}]})";
}

class BadInput : public ::testing::TestWithParam<ExportEntry> {
 protected:
  void SetUp() override {
    SigningSources& sources = ActiveSigningSources();
    sources.new_guid = [] { return std::string(test::kNonce); };
    sources.local_now = [] { return test::kClock; };
    sources.random_below = [](uint32_t) { return 42u; };
  }
  void TearDown() override { ActiveSigningSources() = SigningSources(); }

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
    bool valid = false;
    for (std::string_view key : {std::string_view(test::kApiKey), std::string_view(test::kAppID)}) {
      valid = valid || nlohmann::json::parse(request.Message(key), nullptr, false).is_object();
    }
    EXPECT_TRUE(valid) << request.Message(test::kApiKey).substr(0, 300);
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
        test::TestServer server;
        if (answering) {
          for (int i = 0; i < 4; ++i) server.Script(test::Json(Accepting(server)));
        }
        Start(server);

        const std::vector<const char*> in(entry.inputs + 1,
                                          bad.text ? bad.text->c_str() : nullptr);
        std::vector<char*> out(entry.outputs + 1, nullptr);
        for (size_t i = 0; i < entry.outputs; ++i) {
          std::memcpy(buffers[i].data(), test::Buffer::kSentinel, sizeof test::Buffer::kSentinel);
          if (!null_outputs) out[i] = buffers[i].data();
        }

        const CorvaneBool result = entry.call(in.data(), out.data());
        ASSERT_TRUE(result == 0 || result == 1) << result;
        if (!answering) {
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

INSTANTIATE_TEST_SUITE_P(Exports, BadInput, ::testing::ValuesIn(Exports()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
