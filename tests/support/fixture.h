// A freshly loaded library whose clients talk to a loopback test server, with signing
// made repeatable: fixed nonce, clock and random number.
#ifndef CORVANE_TESTS_SUPPORT_FIXTURE_H
#define CORVANE_TESTS_SUPPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "abi/library.h"
#include "abi/testing.h"
#include "pipeline/crypto.h"
#include "port/port.h"
#include "support/test_server.h"

namespace corvane::test {

// The build's identifiers, so a build with the operator's values passes its tests too.
inline constexpr char kAppID[] = CORVANE_PRIMARY_SERVICE_ID;
inline constexpr char kSecondaryServiceID[] = CORVANE_SECONDARY_SERVICE_ID;
// A fixed appID for the known answers worked out with sha1sum and openssl; a test that
// checks one gives it to the client first.
inline constexpr char kKnownAnswerAppID[] = "00112233445566778899aabbccddeeff";
inline constexpr char kNonce[] = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
inline constexpr port::LocalTime kClock{2026, 12, 23, 16, 24, 37};
inline constexpr char kTimestamp[] = "1798014240";
inline constexpr char kToken[] = "TOKEN-1";
inline constexpr char kApiKey[] = "k3y-0123456789abcdefXYZ";
inline constexpr char kConnectionFailed[] = "连接失败,请检查网络是否正常。";

// Texts for the exported boundary are in the host's ANSI code page.
inline std::string Ansi(std::string_view utf8) { return port::Utf8ToAnsi(utf8); }

// A buffer filled with a sentinel, to tell written from untouched.
class Buffer {
 public:
  static constexpr char kSentinel[] = "<untouched>";
  Buffer() : bytes_(1 << 20, 'x') { std::copy_n(kSentinel, sizeof kSentinel, bytes_.data()); }
  char* get() { return bytes_.data(); }
  operator char*() { return bytes_.data(); }
  bool untouched() const { return std::string(bytes_.data()) == kSentinel; }
  // What was written, back in UTF-8.
  std::string text() const { return port::AnsiToUtf8(bytes_.data()); }

 private:
  std::string bytes_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetLibrary(server.Url());
    SigningSources& sources = ActiveSigningSources();
    sources.new_guid = [] { return std::string(kNonce); };
    sources.local_now = [] { return kClock; };
    sources.random_below = [](uint32_t) { return 42u; };
  }
  void TearDown() override { ActiveSigningSources() = SigningSources(); }

  TQvcustomplatform& primary() { return *Library().primary; }
  TQvcustomplatform& secondary() { return *Library().secondary; }

  // Both clients logged in and discovered, as after a whole session's start.
  void LoggedIn() {
    for (TQvcustomplatform* client : {&primary(), &secondary()}) {
      client->token.accessToken = kToken;
      client->token.apiKey = kApiKey;
    }
    primary().softBind.custServiceID = "CS-PAY";
    primary().softBind.serviceApiGate = server.Url("/gate/pay");
    secondary().softBind.custServiceID = "CS-MEMBER";
    secondary().softBind.serviceApiGate = server.Url("/gate/member");
  }

  TestServer server;
};

}  // namespace corvane::test

#endif
