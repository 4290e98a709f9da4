// The AES component against answers computed by openssl (tools/make_crypto_vectors.sh).
#include "aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/vectors.h"

namespace {

// Suites are named aes_*: ctest selects Linux tests by these names (ctest -R aes).
constexpr size_t kFixed = 2048;
// An overrun of up to 256 bytes still lands inside the string, where guard_intact() finds it.
constexpr size_t kGuard = 256;
// Not a NUL, so a buffer the callee never wrote reads back through text() as filler and cannot
// pass for an empty result.
constexpr char kGuardByte = '\x5A';

using corvane::test::ReadVectors;

const std::map<std::string, std::string>& Expected() {
  // Read from the fixture on first use and never deleted, so the map lasts until the process ends.
  static const auto* vectors =
      new std::map<std::string, std::string>(ReadVectors("aes_cbc_base64.txt"));
  return *vectors;
}

// N bytes of 0123456789 repeated, as pattern() in the generating script.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('0' + i % 10);
  return s;
}

// An output buffer with a guard region behind the bytes the callee may use.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size), bytes_(size + kGuard, kGuardByte) {}
  char* get() { return bytes_.data(); }
  // The scan stops at size_, so a result without a terminator comes back size_ characters long and
  // never runs into the guard.
  std::string text() const { return std::string(bytes_.data(), strnlen(bytes_.data(), size_)); }
  bool guard_intact() const {
    return bytes_.find_first_not_of(kGuardByte, size_) == std::string::npos;
  }

 private:
  size_t size_;
  std::string bytes_;
};

// One encryption with its inputs. The name is both the key of the expected text in the fixture and
// the suffix of the test's name.
struct Case {
  const char* name;
  int bits;
  const char* key;
  const char* iv;
  std::string plaintext;
  bool fits_fixed;  // within AESCBCNew's 2048 bytes, NUL included
};

// Keys come shorter and longer than the key size, and texts sit on both sides of the fixed
// buffer's limit. 1519 bytes pad to 1520, which make 2028 Base64 characters, 2029 with the NUL.
// 1520 bytes gain a whole block of padding, 1536 in all, which make 2048 characters and with the
// NUL miss the buffer by one.
std::vector<Case> Cases() {
  const char* key = "k3y-0123456789abcdefXYZ";
  const char* iv = "0123456789abcdef";
  return {
      {"short_key_128", 128, "k3y", "iv-0123", "hello", true},
      {"long_key_128", 128, "abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOP", "x", true},
      {"short_key_192", 192, "twenty-four?", iv, "one block exactly", true},
      {"short_key_256", 256, "0123456789abcdefghij", "fedcba9876543210",
       "The quick brown fox jumps over the lazy dog", true},
      {"long_key_256", 256, "0123456789ABCDEF0123456789abcdef-EXTRA!!", "0123456789abcdefXYZ",
       "cut to thirty-two bytes", true},
      {"full_block_256", 256, key, iv, "0123456789abcdef", true},
      {"chinese_256", 256, key, iv, "中文测试:支付成功,金额¥12.50。", true},
      {"empty_text_256", 256, key, iv, "", true},
      {"all_empty_128", 128, "", "", "", true},
      {"largest_fit_256", 256, key, iv, Pattern(1519), true},
      {"one_over_256", 256, key, iv, Pattern(1520), false},
      {"long_text_192", 192, key, iv, Pattern(3000), false},
  };
}

class AesVector : public ::testing::TestWithParam<Case> {};

TEST_P(AesVector, FixedBufferMatchesOpensslOrRefusesWithinBounds) {
  const Case& c = GetParam();
  ASSERT_EQ(Expected().count(c.name), 1u) << "no fixture line for " << c.name;
  const std::string& expected = Expected().at(c.name);
  // Checks the hand-written flag against the fixture first, so a wrong row is not taken for a
  // fault of the cipher.
  ASSERT_EQ(expected.size() + 1 <= kFixed, c.fits_fixed) << "table and fixture disagree";

  Guarded out(kFixed);
  EXPECT_EQ(AESCBCNew(c.bits, c.plaintext.c_str(), c.key, c.iv, out.get()), c.fits_fixed);
  // A refusal has to leave an empty text, which means a NUL written over the first filler byte.
  EXPECT_EQ(out.text(), c.fits_fixed ? expected : std::string());
  EXPECT_TRUE(out.guard_intact());
}

TEST_P(AesVector, SizedBufferMatchesOpenssl) {
  const Case& c = GetParam();
  const std::string& expected = Expected().at(c.name);
  const size_t size = AESCBCOutputSize(c.plaintext.size());
  ASSERT_EQ(size, expected.size() + 1);  // exact, not merely enough

  Guarded out(size);
  EXPECT_TRUE(
      AESCBCNewSized(c.bits, c.plaintext.data(), c.plaintext.size(), c.key, c.iv, out.get(), size));
  EXPECT_EQ(out.text(), expected);
  EXPECT_TRUE(out.guard_intact());

  // The guard starts exactly at the byte withheld, so even a lone terminator written there would
  // show.
  Guarded short_by_one(size - 1);
  EXPECT_FALSE(AESCBCNewSized(c.bits, c.plaintext.data(), c.plaintext.size(), c.key, c.iv,
                              short_by_one.get(), size - 1));
  EXPECT_TRUE(short_by_one.guard_intact());
}

INSTANTIATE_TEST_SUITE_P(aes_Openssl, AesVector, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // GoogleTest needs these suffixes to be unique and made of letters,
                           // digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(aes_Api, NullTextsReadAsEmpty) {
  Guarded out(kFixed);
  ASSERT_TRUE(AESCBCNew(128, nullptr, nullptr, nullptr, out.get()));
  EXPECT_EQ(out.text(), Expected().at("all_empty_128"));

  Guarded sized(kFixed);
  // The length of 5 has to be ignored when the text pointer is null.
  ASSERT_TRUE(AESCBCNewSized(128, nullptr, 5, nullptr, nullptr, sized.get(), kFixed));
  EXPECT_EQ(sized.text(), Expected().at("all_empty_128"));
}

TEST(aes_Api, SizedTakesEmbeddedNuls) {
  // The explicit length keeps the bytes after the NUL, which a plain literal would lose.
  const std::string with_nul("ab\0cd", 5);
  Guarded whole(kFixed), cut(kFixed);
  ASSERT_TRUE(AESCBCNewSized(128, with_nul.data(), with_nul.size(), "k", "i", whole.get(), kFixed));
  ASSERT_TRUE(AESCBCNewSized(128, with_nul.data(), 2, "k", "i", cut.get(), kFixed));
  // Both texts pad to one block and give 24 characters, so only the content can differ. Equal
  // results would mean the input was cut at its NUL.
  EXPECT_NE(whole.text(), cut.text());
}

TEST(aes_Api, NullOutputFails) {
  EXPECT_FALSE(AESCBCNew(256, "text", "key", "iv", nullptr));
  EXPECT_FALSE(AESCBCNewSized(256, "text", 4, "key", "iv", nullptr, kFixed));
  // With a size of 0 not even a terminator fits, so the byte has to keep its value.
  char one = kGuardByte;
  EXPECT_FALSE(AESCBCNewSized(256, "text", 4, "key", "iv", &one, 0));
  EXPECT_EQ(one, kGuardByte);
}

TEST(aes_Api, OnlyThreeKeySizes) {
  // 16 and 32 are valid key lengths in bytes, refused here because the argument counts bits.
  for (int bits : {0, -128, 64, 127, 129, 255, 257, 512, 16, 32}) {
    Guarded out(kFixed);
    EXPECT_FALSE(AESCBCNew(bits, "text", "key", "iv", out.get())) << bits;
    EXPECT_FALSE(AESCBCNewSized(bits, "text", 4, "key", "iv", out.get(), kFixed)) << bits;
    EXPECT_TRUE(out.guard_intact());
  }
}

TEST(aes_Api, OutputSizeFormula) {
  // 4 * ceil(16 * (n / 16 + 1) / 3) + 1
  const std::pair<size_t, size_t> sizes[] = {{0, 25},  {15, 25},     {16, 45},     {31, 45},
                                             {32, 65}, {1519, 2029}, {1520, 2049}, {3000, 4013}};
  // At n = 16 the padding adds a full block: 32 bytes make 44 characters, 45 with the NUL, where n
  // = 15 needs only 25.
  for (const auto& [n, size] : sizes) EXPECT_EQ(AESCBCOutputSize(n), size) << n;
  EXPECT_EQ(AESCBCOutputSize(SIZE_MAX), SIZE_MAX);  // saturates instead of wrapping
}

}  // namespace
