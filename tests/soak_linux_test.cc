// A cashier's program keeps the library loaded all day: ten thousand calls, successes and
// failures of every kind mixed, must leave the heap and the descriptor table as they were.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <string>
#include <vector>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(dir);
  return count;  // includes the descriptor reading the folder, both times alike
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The answers the server takes turns with: accepted, refused, not HTTP, closed unanswered.
std::vector<std::optional<test::ScriptedReply>> Answers() {
  return {
      test::Json(R"({"status":"0","errMsg":"","payStatus":"Success","items":[{"n":"王"}]})"),
      test::Json(R"({"status":"1001","errMsg":"签名错误"})"),
      test::ScriptedReply{"garbage\r\n\r\n"},
      std::nullopt,
      test::ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{"},
  };
}

std::vector<std::function<void(char* out)>> Calls() {
  return {
      [](char* out) { QueryPayStatus("WXPAY", "T1", "", "", out); },
      [](char* out) { GetMemberList("1", "20", "", test::Ansi("王").c_str(), out); },
      [](char* out) { GetMemberInfo("o1", out); },
      [](char* out) { AddMemberMsg("o1", "title", "line1\nline2", "http://x/", out); },
  };
}

class Soak : public test::ClientTest {
 protected:
  // n calls against a server of its own, which is gone again when this returns.
  void Run(size_t n) {
    test::TestServer local;
    testing::ResetLibrary(local.Url());
    LoggedIn();
    for (TQvcustomplatform* client : {&primary(), &secondary()}) {
      client->softBind.serviceApiGate = local.Url("/gate");
    }
    const auto answers = Answers();
    const auto calls = Calls();
    test::Buffer out;
    for (size_t i = 0; i < n; ++i) {
      if (const auto& answer = answers[i % answers.size()]) local.Script(*answer);
      calls[(i / answers.size()) % calls.size()](out);
      if (i % 7 == 0) {  // exports that stay off the network, now and then
        char a[64], r[64], k[64], e[64];
        GetCurrentTokenEx(a, r, k, e);
        SetTokenEx(test::kToken, "", test::kApiKey, "7200");
      }
    }
  }
};

TEST_F(Soak, TenThousandCallsLeaveHeapAndDescriptorsAsTheyWere) {
  Run(500);  // warm-up: per-thread converters, first-use allocations, stack caches
  const size_t descriptors = OpenDescriptors();
  const size_t heap = HeapInUse();

  Run(10000);
  EXPECT_EQ(OpenDescriptors(), descriptors);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps its own heap; its leak check stands in for this one";
#endif
  // Generous: a leak of even 50 bytes a call would pass half a megabyte.
  EXPECT_LT(HeapInUse(), heap + (size_t{512} << 10)) << "heap grew from " << heap;
}

}  // namespace
}  // namespace corvane
