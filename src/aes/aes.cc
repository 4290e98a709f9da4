// The AES component: texts in, Base64 out. The cipher itself is the platform's (port layer).
#include "aes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "port/port.h"

namespace {

constexpr size_t kFixedOutputSize = 2048;
constexpr size_t kBlock = 16;

// Callers hand over short or long texts as keys; the cipher wants exactly `size` bytes
// (at most 32), cut or zero-padded.
class FittedBytes {
 public:
  FittedBytes(const char* text, size_t size) : size_(size) {
    if (text) std::memcpy(bytes_, text, strnlen(text, size));
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[32] = {};
  size_t size_;
};

// Base64 characters plus the NUL for a plaintext of that length; SIZE_MAX when it cannot
// be expressed, which no buffer can offer, so callers refuse rather than overflow.
size_t OutputSizeFor(size_t plaintext_size) {
  const size_t blocks = plaintext_size / kBlock + 1;
  if (blocks > SIZE_MAX / kBlock) return SIZE_MAX;
  const size_t bytes = blocks * kBlock;
  const size_t groups = bytes / 3 + (bytes % 3 != 0);
  if (groups > (SIZE_MAX - 1) / 4) return SIZE_MAX;
  return groups * 4 + 1;
}

void Base64(std::string_view in, char* out) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = kAlphabet[(v >> 6) & 63];
    *out++ = kAlphabet[v & 63];
  }
  const size_t rest = in.size() - i;
  if (rest > 0) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (rest == 2 ? uint32_t{p[i + 1]} << 8 : 0);
    *out++ = kAlphabet[(v >> 18) & 63];
    *out++ = kAlphabet[(v >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *out++ = '=';
  }
  *out = '\0';
}

bool Encrypt(int keySize, std::string_view plaintext, const char* key, const char* iv, char* output,
             size_t outputSize) {
  if (!output || outputSize == 0) return false;
  // An empty text on failure, so a caller that ignores the result reads no garbage.
  output[0] = '\0';
  if (keySize != 128 && keySize != 192 && keySize != 256) return false;
  // The ciphertext length is known up front: refuse before doing any work.
  if (OutputSizeFor(plaintext.size()) > outputSize) return false;
  try {
    std::string ciphertext;
    const FittedBytes key_bytes(key, static_cast<size_t>(keySize) / 8);
    const FittedBytes iv_bytes(iv, kBlock);
    if (!corvane::port::AesCbcEncrypt(key_bytes.view(), iv_bytes.view(), plaintext, &ciphertext) ||
        (ciphertext.size() + 2) / 3 * 4 >= outputSize) {
      return false;
    }
    Base64(ciphertext, output);
    return true;
  } catch (...) {  // out of memory: a value, never an exception across the C boundary
    output[0] = '\0';
    return false;
  }
}

}  // namespace

extern "C" {

AES_API bool AESCBCNew(int keySize, const char* plaintext, const char* key, const char* iv,
                       char* output) {
  return Encrypt(keySize, plaintext ? std::string_view(plaintext) : std::string_view(), key, iv,
                 output, kFixedOutputSize);
}

AES_API bool AESCBCNewSized(int keySize, const char* plaintext, size_t plaintextLength,
                            const char* key, const char* iv, char* output, size_t outputSize) {
  if (!plaintext) plaintextLength = 0;
  return Encrypt(keySize, std::string_view(plaintext ? plaintext : "", plaintextLength), key, iv,
                 output, outputSize);
}

AES_API size_t AESCBCOutputSize(size_t plaintextLength) { return OutputSizeFor(plaintextLength); }

}  // extern "C"
