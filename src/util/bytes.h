// Byte-level helpers that need no operating system: UTF-8 sequence steps, and scans that
// read eight bytes at a time over texts of megabytes.
#ifndef CORVANE_UTIL_BYTES_H
#define CORVANE_UTIL_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane {

// The value of a hexadecimal digit (either case), or -1 for any other byte.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytes as upper-case hexadecimal, two digits a byte.
inline std::string UpperHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return hex;
}

// Whether every byte of text is an ASCII digit (true for the empty text).
inline bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Appends code (at most U+10FFFF) in UTF-8. Surrogate halves are encoded as they come:
// callers that need text refuse them first.
inline void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Bytes taken by the UTF-8 sequence at p (n > 0 bytes left): a well-formed one (*ok), or
// else its maximal ill-formed prefix, at least 1 (RFC 3629: no overlongs, no surrogates,
// nothing above U+10FFFF). Each broken sequence counts as one, so that it costs exactly
// one '?'.
inline size_t Utf8Step(const unsigned char* p, size_t n, bool* ok) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    *ok = true;
    return 1;
  }
  size_t trail;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    trail = 1;
  } else if (b == 0xE0) {
    trail = 2, lo = 0xA0;  // overlong below U+0800
  } else if (b == 0xED) {
    trail = 2, hi = 0x9F;  // surrogates
  } else if (b >= 0xE1 && b <= 0xEF) {
    trail = 2;
  } else if (b == 0xF0) {
    trail = 3, lo = 0x90;  // overlong below U+10000
  } else if (b >= 0xF1 && b <= 0xF3) {
    trail = 3;
  } else if (b == 0xF4) {
    trail = 3, hi = 0x8F;  // beyond U+10FFFF
  } else {
    *ok = false;
    return 1;
  }
  for (size_t i = 1; i <= trail; ++i) {
    if (i >= n || p[i] < lo || p[i] > hi) {
      *ok = false;
      return i;
    }
    lo = 0x80, hi = 0xBF;
  }
  *ok = true;
  return trail + 1;
}

inline uint64_t Load8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline constexpr uint64_t kHighBits = 0x8080808080808080;

// How many of the n bytes at p, from the first, have their high bit as given; eight at a
// time, which keeps the ASCII copy past iconv (port_posix.cc) worth its while.
inline size_t HighBitRun(const unsigned char* p, size_t n, bool high) {
  const uint64_t all = high ? kHighBits : 0;
  size_t i = 0;
  while (n - i >= 8 && (Load8(p + i) & kHighBits) == all) i += 8;
  while (i < n && (p[i] >= 0x80) == high) ++i;
  return i;
}
// The ASCII bytes at the start of p; or the bytes of UTF-8 sequences (none of them ASCII).
inline size_t AsciiRun(const unsigned char* p, size_t n) { return HighBitRun(p, n, false); }
inline size_t NonAsciiRun(const unsigned char* p, size_t n) { return HighBitRun(p, n, true); }

}  // namespace corvane

#endif  // CORVANE_UTIL_BYTES_H
