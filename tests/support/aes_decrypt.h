// AES-CBC decryption, which only the test server and the tests need: the library encrypts
// and never reads a ciphertext back.
#ifndef CORVANE_TESTS_SUPPORT_AES_DECRYPT_H
#define CORVANE_TESTS_SUPPORT_AES_DECRYPT_H

#include <string>
#include <string_view>

namespace corvane::test {

// The inverse of port::AesCbcEncrypt (PKCS#7 padding; key of 16, 24 or 32 bytes, IV of
// 16). False on bad arguments, length or padding; *out then holds nothing useful.
bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out);

}  // namespace corvane::test

#endif
