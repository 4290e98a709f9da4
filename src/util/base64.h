// Standard Base64 (RFC 4648, with '=' padding), as AES.dll hands ciphertext out and the
// sandbox writes it back. No OS.
#ifndef CORVANE_UTIL_BASE64_H
#define CORVANE_UTIL_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters Base64 makes of size bytes, without a NUL.
constexpr size_t Base64Size(size_t size) { return (size + 2) / 3 * 4; }

// Writes Base64Size(in.size()) characters and a NUL into out.
inline void Base64Encode(std::string_view in, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = kBase64Alphabet[(v >> 6) & 63];
    *out++ = kBase64Alphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
}

inline std::string Base64Encode(std::string_view in) {
  std::string text(Base64Size(in.size()), '\0');
  Base64Encode(in, text.data());  // its NUL lands on the string's own terminator
  return text;
}

}  // namespace corvane

#endif
