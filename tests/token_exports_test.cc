/*
 * Exercises the exports that store and return the login state, from their C signatures down to the
 * fields of the two clients behind them. SetTokenEx fills both clients, while GetCurrentTokenEx
 * answers from the primary one, so the tests inspect the secondary client's fields directly. The
 * fresh-state tests rely on the fixture starting each test with an empty login.
 */
#include <gtest/gtest.h>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;

class TokenExports : public test::ClientTest {
 protected:
  // The order is access, refresh, key, expires, so callers index [0] for the access token and [3]
  // for the expiry. A failed call is reported with EXPECT, because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::vector<std::string> Current() {
    Buffer access, refresh, key, expires;
    EXPECT_EQ(GetCurrentTokenEx(access, refresh, key, expires), 1);
    return {access.text(), refresh.text(), key.text(), expires.text()};
  }
};

TEST_F(TokenExports, FreshLibraryHasAnEmptyLoginState) {
  EXPECT_EQ(Current(), (std::vector<std::string>{"", "", "", "0"}));
}

TEST_F(TokenExports, FreshClientsHaveTheirBuiltInValues) {
  for (TQvcustomplatform* client : {&primary(), &secondary()}) {
    EXPECT_EQ(client->appName, "Hestal");
    EXPECT_EQ(client->appID, test::kAppID);
    EXPECT_EQ(client->appID, client->serviceIDs.primaryServiceID);
    EXPECT_EQ(client->serviceIDs.secondaryServiceID, test::kSecondaryServiceID);
    EXPECT_EQ(client->apiURL, server.Url());
    EXPECT_EQ(client->softBind.custServiceID, "");
  }
}

struct ExpiresCase {
  const char* given;
  // A text, since the expiry is read back through the export: "+7" comes back as "7".
  std::string kept;
};

class ExpiresIn : public TokenExports, public ::testing::WithParamInterface<ExpiresCase> {};

TEST_P(ExpiresIn, IsADecimalIntegerOrZero) {
  EXPECT_EQ(SetTokenEx("a", "r", "k", GetParam().given), 1);
  EXPECT_EQ(Current()[3], GetParam().kept);
}

// The whole text must be a number: "12x" and " 12" give 0, not 12. 2147483648 is one past the
// 32-bit maximum and also gives 0, neither wrapped nor clamped.
INSTANTIATE_TEST_SUITE_P(Cases, ExpiresIn,
                         ::testing::Values(ExpiresCase{"3600", "3600"}, ExpiresCase{"abc", "0"},
                                           ExpiresCase{"-5", "-5"}, ExpiresCase{"", "0"},
                                           ExpiresCase{nullptr, "0"}, ExpiresCase{"+7", "7"},
                                           ExpiresCase{"12x", "0"}, ExpiresCase{" 12", "0"},
                                           ExpiresCase{"2147483647", "2147483647"},
                                           ExpiresCase{"2147483648", "0"},
                                           ExpiresCase{"-2147483648", "-2147483648"}));

TEST_F(TokenExports, SetTokenExFillsBothClientsAndKeepsDiscovery) {
  // Logging in first fills softBind, so the checks below can tell that new tokens leave it alone.
  LoggedIn();
  EXPECT_EQ(SetTokenEx("acc", "ref", "key", "7200"), 1);
  for (TQvcustomplatform* client : {&primary(), &secondary()}) {
    EXPECT_EQ(client->token.accessToken, "acc");
    EXPECT_EQ(client->token.refreshToken, "ref");
    EXPECT_EQ(client->token.apiKey, "key");
    EXPECT_EQ(client->token.expiresIn, 7200);
  }
  EXPECT_EQ(primary().softBind.custServiceID, "CS-PAY");
  EXPECT_EQ(secondary().softBind.custServiceID, "CS-MEMBER");
  EXPECT_EQ(Current(), (std::vector<std::string>{"acc", "ref", "key", "7200"}));
}

TEST_F(TokenExports, NullPointersReadAsEmptyTexts) {
  EXPECT_EQ(SetTokenEx(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Current(), (std::vector<std::string>{"", "", "", "0"}));
  // A caller may pass null for outputs it does not want and still gets 1.
  EXPECT_EQ(GetCurrentTokenEx(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(TokenExports, GetCurrentTokenExReadsThePrimaryClientOnly) {
  secondary().token.accessToken = "secondary";
  EXPECT_EQ(Current()[0], "");
}

TEST_F(TokenExports, ChineseTextRoundTripsInTheHostCodePage) {
  EXPECT_EQ(SetTokenEx(test::Ansi("令牌").c_str(), "", "", "1"), 1);
  EXPECT_EQ(primary().token.accessToken, "令牌");
  EXPECT_EQ(Current()[0], "令牌");
}

}  // namespace
}  // namespace corvane
