// Exports called from several threads at once run one after the other: every call gets
// its own whole outcome, and every request leaves whole. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;

constexpr int kThreads = 4;
constexpr int kRounds = 12;
constexpr char kReply[] = R"({"status":"0","errMsg":"","openId":"o1"})";

class Threads : public test::ClientTest {};

TEST_F(Threads, OverlappingCallsRunOneAfterTheOther) {
  LoggedIn();
  for (int i = 0; i < kThreads * kRounds; ++i) server.Script(test::Json(kReply));
  std::atomic<int> good{0};
  // Each round: a member call over the network, the login state handed in again (written
  // into both clients while the others read them), and the login state read back.
  auto round = [&] {
    Buffer out, access, refresh, key, expires;
    const bool fetched = GetMemberInfo("o1", out) == 1 && out.text() == kReply;
    const bool handed = SetTokenEx(test::kToken, "R", test::kApiKey, "7200") == 1;
    const bool read = GetCurrentTokenEx(access, refresh, key, expires) == 1 &&
                      access.text() == test::kToken && key.text() == test::kApiKey &&
                      expires.text() == "7200";
    if (fetched && handed && read) ++good;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) round();
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(good, kThreads * kRounds);
  const std::vector<test::RecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kRounds));
  for (const test::RecordedRequest& request : requests) {
    EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kToken);
    EXPECT_NE(request.Message(test::kApiKey).find(R"("openId":"o1")"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane
