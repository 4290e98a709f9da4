// What the code-page conversions must do when the host's ANSI code page is GBK (936):
// checked on Windows under Wine, and on Linux in a zh_CN.GBK thread locale.
#ifndef CORVANE_TESTS_SUPPORT_GBK_CONVERSIONS_H
#define CORVANE_TESTS_SUPPORT_GBK_CONVERSIONS_H

#include <gtest/gtest.h>

#include <string>

#include "port/port.h"

namespace corvane::test {

// The encodings of from and to depend on the table: from is UTF-8 in the first two and GBK in the
// last. A failed check prints what to name its row.
struct Conversion {
  const char* what;
  std::string from;
  std::string to;
};

inline void ExpectGbkConversions() {
  // Checked in both directions, so each row must convert without loss. In the 0x5C row the trail
  // byte equals a backslash and stands beside a real one.
  const Conversion round_trips[] = {
      {"two characters", "中文", "\xD6\xD0\xCE\xC4"},
      {"mixed with ASCII", "a中b文c",
       "a\xD6\xD0"
       "b\xCE\xC4"
       "c"},
      {"trail byte 0x5C", "乗\\俓", "\x81\x5C\\\x82\x5C"},
      {"ASCII only", "plain {text}", "plain {text}"},
      {"empty", "", ""},
  };
  for (const Conversion& c : round_trips) {
    EXPECT_EQ(port::Utf8ToAnsi(c.from), c.to) << c.what;
    EXPECT_EQ(port::AnsiToUtf8(c.to), c.from) << c.what;
  }
  const Conversion to_ansi[] = {
      {"outside GBK",
       "a\xF0\x9F\x98\x80"
       "b",
       "a?b"},
      {"invalid byte",
       "a\xFF"
       "b",
       "a?b"},
      {"cut short at the end", "a\xE4\xB8", "a?"},
      {"cut short before ASCII",
       "a\xE4\xB8"
       "b",
       "a?b"},
      {"invalid between characters", "中\xFF文", "\xD6\xD0?\xCE\xC4"},
      {"outside GBK after a long ASCII run", "0123456789abcdefgh😀中",
       "0123456789abcdefgh?\xD6\xD0"},
      {"overlong", "\xC0\xAF", "??"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
  };
  for (const Conversion& c : to_ansi) EXPECT_EQ(port::Utf8ToAnsi(c.from), c.to) << c.what;
  // A space is no GBK trail byte, so it must survive after the "?".
  const Conversion to_utf8[] = {
      {"lead byte at the end", "a\x81", "a?"},
      {"lead byte before ASCII", "\x81 x", "? x"},
  };
  for (const Conversion& c : to_utf8) EXPECT_EQ(port::AnsiToUtf8(c.from), c.to) << c.what;
}

}  // namespace corvane::test

#endif
