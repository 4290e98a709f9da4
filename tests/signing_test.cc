/*
 * Checks request signing from the digests up: fixed answers for Sha1Hex and HmacSha1Hex, then the
 * clock conversion, then the parameters SignRequest returns. The Signing tests run on the
 * ClientTest fixture, which pins nonce, clock and random number before each test and puts the
 * default sources back afterwards. The SigningSources test takes no fixture, so it meets the real
 * sources and can check only form and difference.
 */
#include <gtest/gtest.h>

#include <regex>

#include "pipeline/crypto.h"
#include "support/fixture.h"

namespace corvane {
namespace {

// Digests from sha1sum.
TEST(Sha1Hex, KnownAnswersInUpperCase) {
  EXPECT_EQ(Sha1Hex(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(Sha1Hex("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // UTF-8 bytes; the GBK bytes of the same text would give 8F0302...
  EXPECT_EQ(Sha1Hex("中文"), "7BE2D2D20C106EEE0836C9BC2B939890A78E8FB3");
}

// RFC 2202's cases 1, 2 and 6 (a key longer than a block), checked with openssl dgst -hmac.
TEST(HmacSha1Hex, KnownAnswers) {
  EXPECT_EQ(HmacSha1Hex(std::string(20, '\x0b'), "Hi There"),
            "B617318655057264E28BC0B6FB378C8EF146BE00");
  EXPECT_EQ(HmacSha1Hex("Jefe", "what do ya want for nothing?"),
            "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79");
  EXPECT_EQ(HmacSha1Hex(std::string(80, '\xaa'),
                        "Test Using Larger Than Block-Size Key - Hash Key First"),
            "AA4AE5E15272D00E95705637CE8A3B55ED402112");
}

struct ClockCase {
  port::LocalTime local;
  // Signed and 64 bits wide because the cases run from -28800 to 4294938480, beyond both 32-bit
  // ranges.
  int64_t timestamp;
};

class Timestamp : public ::testing::TestWithParam<ClockCase> {};

// The first two cases differ only in their seconds and share one result. 08:00:00 on 1970-01-01 is
// 480 minutes, or 28800 s, and taking off 28800 leaves 0.
TEST_P(Timestamp, CountsWholeMinutesOfTheLocalClockAsChinaTime) {
  EXPECT_EQ(SigningTimestamp(GetParam().local), GetParam().timestamp);
}

// Values from `date -u -d '<local time>' +%s`, made absolute, cut to the minute, minus 28800.
// Before 1970: '1969-12-31 23:58:30' is -90, so 90 s, 1 minute: 60 - 28800 = -28740;
// '1900-01-01 00:00:01' is -2208988799, so 36816479 minutes: 2208988740 - 28800.
INSTANTIATE_TEST_SUITE_P(Cases, Timestamp,
                         ::testing::Values(ClockCase{{2026, 12, 23, 16, 24, 37}, 1798014240},
                                           ClockCase{{2026, 12, 23, 16, 24, 0}, 1798014240},
                                           ClockCase{{1970, 1, 1, 8, 0, 0}, 0},
                                           ClockCase{{1970, 1, 1, 0, 0, 59}, -28800},
                                           ClockCase{{1969, 12, 31, 23, 58, 30}, -28740},
                                           ClockCase{{1900, 1, 1, 0, 0, 1}, 2208959940},
                                           ClockCase{{2000, 2, 29, 23, 59, 59}, 951839940},
                                           ClockCase{{2038, 1, 19, 11, 14, 8}, 2147483640},
                                           ClockCase{{2106, 2, 7, 6, 28, 15}, 4294938480}));

class Signing : public test::ClientTest {};

TEST_F(Signing, FourParametersInOrderWithPaddedRandomNumber) {
  const std::vector<std::string> query = SignRequest("A", "T", "K", "M");
  // Fatal on a wrong count, so the indexing below never runs past the end.
  ASSERT_EQ(query.size(), 4u);
  EXPECT_EQ(query[0], std::string("nonce=") + test::kNonce);
  EXPECT_EQ(query[1], std::string("timestamp=") + test::kTimestamp);
  // The four letters differ, so swapping any two arguments inside the digest would change it; the
  // nonce goes in with its braces.
  EXPECT_EQ(query[2],
            "signature=" + Sha1Hex(std::string("AT") + test::kTimestamp + test::kNonce + "KM"));
  EXPECT_EQ(query[3], "rnd=000042");
}

TEST_F(Signing, RandomNumberAlwaysHasSixDigits) {
  for (uint32_t value : {0u, 7u, 999999u}) {
    // Replaces the fixture's 42 for this round; TearDown restores the default, so no value carries
    // over into later tests.
    ActiveSigningSources().random_below = [value](uint32_t bound) {
      EXPECT_EQ(bound, 1000000u);
      return value;
    };
    const std::string rnd = SignRequest("A", "T", "K", "M")[3];
    // Four characters of rnd= plus six digits: 7 gives rnd=000007.
    EXPECT_EQ(rnd.size(), 10u) << rnd;
    EXPECT_EQ(std::stoul(rnd.substr(4)), value);
  }
}

TEST_F(Signing, LoginSignatureMatchesAnIndependentDigest) {
  // sha1sum over appID, appID, timestamp, nonce, appID and the message text.
  const std::string app_id = test::kKnownAnswerAppID;
  const std::string message = R"({"appID":")" + app_id + R"(","appName":"Hestal","accessToken":")" +
                              app_id + R"(","phone":"13800000000","psw":"pw","encryptMsg":null})";
  // The literal depends on kNonce, kTimestamp and kKnownAnswerAppID, so changing any of them needs
  // a new digest.
  EXPECT_EQ(SignRequest(app_id, app_id, app_id, message)[2],
            "signature=9017D6CC77C18948DC57D4904C516230FD685CC6");
}

TEST(SigningSources, RealNoncesDifferAndHaveRegistryForm) {
  const std::vector<std::string> a = SignRequest("A", "T", "K", "M");
  // The same arguments again, so differing nonces can come only from the source.
  const std::vector<std::string> b = SignRequest("A", "T", "K", "M");
  const std::regex form(
      R"(nonce=\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  EXPECT_TRUE(std::regex_match(a[0], form)) << a[0];
  EXPECT_NE(a[0], b[0]);
  EXPECT_TRUE(std::regex_match(a[3], std::regex(R"(rnd=[0-9]{6})"))) << a[3];
  EXPECT_TRUE(std::regex_match(a[2], std::regex(R"(signature=[0-9A-F]{40})"))) << a[2];
}

}  // namespace
}  // namespace corvane
