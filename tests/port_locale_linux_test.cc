// On Linux the ANSI side is the calling thread's LC_CTYPE locale; these tests pick it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <thread>

#include "port/port.h"
#include "port/port_internal.h"
#include "support/gbk_conversions.h"
#include "support/thread_locale.h"
#include "util/bytes.h"

namespace corvane::port {
namespace {

using test::Conversion;
using test::ThreadLocale;

// UTF-8 locales and the C locale copy, except that malformed UTF-8 becomes '?'.
void ExpectUtf8Passthrough() {
  const Conversion cases[] = {
      {"Chinese", "中文", "中文"},
      {"four bytes",
       "a\xF0\x9F\x98\x80"
       "b",
       "a\xF0\x9F\x98\x80"
       "b"},
      {"empty", "", ""},
      {"invalid byte",
       "a\xFF"
       "b",
       "a?b"},
      {"GBK bytes", "\xD6\xD0\xCE\xC4", "????"},
      {"cut short at the end", "a\xE4\xB8", "a?"},
      {"overlong", "\xC0\xAF", "??"},
      {"overlong three bytes", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"lone continuation", "\x80", "?"},
      {"largest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const Conversion& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.from), c.to) << c.what;
    EXPECT_EQ(AnsiToUtf8(c.from), c.to) << c.what;
  }
}

TEST(port_PosixCodePage, ProcessDefaultIsCLocale) { ExpectUtf8Passthrough(); }

TEST(port_PosixCodePage, CLocale) {
  ThreadLocale c("C");
  ASSERT_TRUE(c);
  ExpectUtf8Passthrough();
}

TEST(port_PosixCodePage, CUtf8Locale) {
  ThreadLocale utf8("C.UTF-8");
  if (!utf8) GTEST_SKIP() << "C.UTF-8 not installed";
  ExpectUtf8Passthrough();
}

TEST(port_PosixCodePage, Gbk) {
  ThreadLocale gbk("zh_CN.GBK");
  if (!gbk) GTEST_SKIP() << "zh_CN.GBK not installed (localedef -i zh_CN -f GBK zh_CN.GBK)";
  test::ExpectGbkConversions();

  // Big enough that the output buffer has to grow more than once.
  std::string big;
  while (big.size() < (1u << 20)) big += "支付成功 乗\\ ok ";
  const std::string ansi = Utf8ToAnsi(big);
  EXPECT_LT(ansi.size(), big.size());
  EXPECT_EQ(AnsiToUtf8(ansi), big);
  std::string bad_every_so_often = big;
  for (size_t i = 0; i < bad_every_so_often.size(); i += 4093) bad_every_so_often[i] = '\xFF';
  EXPECT_EQ(Utf8ToAnsi(bad_every_so_often).find('\xFF'), std::string::npos);
}

TEST(port_PosixCodePage, EachThreadHasItsOwn) {
  ThreadLocale gbk("zh_CN.GBK");
  if (!gbk) GTEST_SKIP() << "zh_CN.GBK not installed";
  std::string elsewhere;
  std::thread([&] { elsewhere = Utf8ToAnsi("中文"); }).join();  // global locale: C
  EXPECT_EQ(elsewhere, "中文");
  EXPECT_EQ(Utf8ToAnsi("中文"), "\xD6\xD0\xCE\xC4");
  {
    ThreadLocale c("C");  // switching back and forth on one thread
    EXPECT_EQ(Utf8ToAnsi("中文"), "中文");
  }
  EXPECT_EQ(Utf8ToAnsi("中文"), "\xD6\xD0\xCE\xC4");
}

// Writing straight into a caller's buffer gives what Utf8ToAnsi gives, NUL and all.
TEST(port_PosixCodePage, IntoACallersBufferMatchesTheCopy) {
  const std::string texts[] = {"",
                               "plain",
                               "中文 and 乗",
                               "a\xFF"
                               "b",
                               "😀 emoji",
                               "cut \xE4\xB8",
                               std::string(100000, 'x') + "王"};
  for (const char* locale : {"C", "zh_CN.GBK"}) {
    ThreadLocale scope(locale);
    if (!scope) continue;
    for (const std::string& text : texts) {
      std::string buffer(4 * text.size() + 32, '#');
      const std::string expected = Utf8ToAnsi(text);
      EXPECT_EQ(Utf8ToAnsiInto(text, buffer.data()), expected.size()) << locale;
      EXPECT_EQ(std::string(buffer.c_str()), expected) << locale;
      EXPECT_EQ(buffer[expected.size() + 1], '#') << locale;  // nothing past the NUL
    }
  }
}

// An independent model of the conversion: each UTF-8 character converted by iconv on its
// own, each character it refuses and each malformed sequence one '?'.
std::string CharacterByCharacter(iconv_t cd, std::string_view text) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    bool ok;
    const size_t step = Utf8Step(p + i, text.size() - i, &ok);
    char converted[16];
    char* in = const_cast<char*>(text.data() + i);
    size_t in_left = step;
    char* to = converted;
    size_t to_left = sizeof converted;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (ok && iconv(cd, &in, &in_left, &to, &to_left) != static_cast<size_t>(-1)) {
      out.append(converted, static_cast<size_t>(to - converted));
    } else {
      out += '?';
    }
    i += step;
  }
  return out;
}

// Only code sets that keep ASCII as it is, and never shift, have ASCII copied past iconv.
TEST(port_PosixCodePage, AsciiIsCopiedOnlyWhereTheCodeSetKeepsIt) {
  const struct {
    const char* codeset;
    bool passes;
  } cases[] = {{"GBK", true},     {"BIG5", true},    {"ISO-8859-1", true}, {"ISO-2022-JP", false},
               {"IBM037", false}, {"UTF-16", false}, {"UTF-7", false},     {"NO-SUCH-SET", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(internal::CodeSetPassesAsciiThrough(c.codeset), c.passes) << c.codeset;
  }
}

// ASCII runs skip iconv; texts made of random pieces around every kind of boundary must
// still come out as the character-by-character model says.
TEST(port_PosixCodePage, GbkMatchesCharacterByCharacter) {
  ThreadLocale gbk("zh_CN.GBK");
  if (!gbk) GTEST_SKIP() << "zh_CN.GBK not installed";
  const iconv_t cd = iconv_open("GBK", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  const std::string pieces[] = {"a",
                                "0123456789abcdefXYZ",
                                " ",
                                "\\",
                                "中",
                                "北京市朝阳区",
                                "乗",
                                "😀",
                                "é",
                                "\xFF",
                                "\xE4\xB8",
                                "\xC0\xAF",
                                "\x80",
                                "\xED\xA0\x80",
                                "\xF4\x90\x80\x80",
                                std::string(40, 'x')};
  std::mt19937 chance(20261223);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(chance() % 12);
    for (int i = 0; i < count; ++i) text += pieces[chance() % std::size(pieces)];
    ASSERT_EQ(Utf8ToAnsi(text), CharacterByCharacter(cd, text)) << ::testing::PrintToString(text);
    std::string buffer(4 * text.size() + 16, '#');
    ASSERT_EQ(std::string(buffer.data(), Utf8ToAnsiInto(text, buffer.data())),
              CharacterByCharacter(cd, text));
  }
  iconv_close(cd);
}

}  // namespace
}  // namespace corvane::port
