// The parts of the port that need no operating system.
#include "port/port.h"
#include "port/port_internal.h"

namespace corvane::port {

// Each broken sequence counts as one, so that it costs exactly one '?'.
size_t Utf8Step(const unsigned char* p, size_t n, bool* ok) {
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

uint32_t RandomBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Values below 2^32 mod bound would make the low results likelier; draw again instead.
  const uint32_t reject_below = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    uint32_t r = 0;
    if (!internal::OsRandom(&r, sizeof r)) return 0;
    if (r >= reject_below) return r % bound;
  }
}

bool AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext,
                   std::string* out) {
  return internal::AesCbc(true, key, iv, plaintext, out);
}

bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out) {
  return internal::AesCbc(false, key, iv, ciphertext, out);
}

}  // namespace corvane::port
