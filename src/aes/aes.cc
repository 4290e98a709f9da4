// The AES component: texts in, Base64 out. The cipher itself is the platform's (port layer).
#include "aes.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "port/port.h"
#include "util/base64.h"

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
        corvane::Base64Size(ciphertext.size()) >= outputSize) {
      return false;
    }
    corvane::Base64Encode(ciphertext, output);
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
