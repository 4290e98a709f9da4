// What the fuzz targets share: a check that stays on in every build, and a cursor that
// cuts the fuzzer's bytes into pieces the target chooses.
#ifndef CORVANE_FUZZ_FUZZ_H
#define CORVANE_FUZZ_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace corvane::fuzz {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    const uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // Up to the next NUL byte (dropped), or everything left.
  std::string Piece() {
    const size_t nul = rest_.find('\0');
    std::string piece(rest_.substr(0, nul));
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return piece;
  }
  std::string_view Rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Strict UTF-8: no overlongs, no surrogates, nothing beyond U+10FFFF.
inline bool IsUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    size_t trail;
    unsigned char lo = 0x80, hi = 0xBF;
    // A row per lead byte range, as the UTF-8 table has it.
    // clang-format off
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) trail = 1;
    else if (b == 0xE0) trail = 2, lo = 0xA0;
    else if (b == 0xED) trail = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) trail = 2;
    else if (b == 0xF0) trail = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) trail = 3;
    else if (b == 0xF4) trail = 3, hi = 0x8F;
    else return false;
    // clang-format on
    for (size_t k = 1; k <= trail; ++k) {
      if (i + k >= n || p[i + k] < lo || p[i + k] > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
    i += trail + 1;
  }
  return true;
}

}  // namespace corvane::fuzz

#endif
