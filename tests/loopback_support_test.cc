// The tests' own loopback listener and AES decryption (tests/support), which the test
// server and the benchmarks stand on. Known answers come from openssl
// (tools/make_crypto_vectors.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/aes_decrypt.h"
#include "support/listener.h"
#include "support/vectors.h"

namespace corvane::test {
namespace {

std::string Bytes(int first, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(support_AesCbcDecrypt, ReadsWhatOpensslWrote) {
  const std::string cipher = FromHex(ReadVectors("aes_cbc_raw.txt").at("raw_256_abc"));
  ASSERT_EQ(cipher.size(), 16u);
  std::string plain;
  ASSERT_TRUE(AesCbcDecrypt(Bytes(0x00, 32), Bytes(0xF0, 16), cipher, &plain));
  EXPECT_EQ(plain, "abc");
}

TEST(support_AesCbcDecrypt, RefusesBadInput) {
  const std::string cipher = FromHex(ReadVectors("aes_cbc_raw.txt").at("raw_256_abc"));
  // Sixteen zero bytes: their first block, alone, ends in a byte no padding can have.
  std::string zeros;
  ASSERT_TRUE(port::AesCbcEncrypt(Bytes(1, 16), Bytes(2, 16), std::string(16, '\0'), &zeros));
  struct Case {
    const char* what;
    std::string key, iv, ciphertext;
  } cases[] = {
      {"key of 15 bytes", Bytes(0, 15), Bytes(0xF0, 16), cipher},
      {"key of 33 bytes", Bytes(0, 33), Bytes(0xF0, 16), cipher},
      {"iv of 8 bytes", Bytes(0, 32), Bytes(0xF0, 8), cipher},
      {"empty", Bytes(0, 32), Bytes(0xF0, 16), ""},
      {"not whole blocks", Bytes(0, 32), Bytes(0xF0, 16), cipher + "x"},
      // Another key turns the padding into bytes no padding can have.
      {"another key", Bytes(1, 32), Bytes(0xF0, 16), cipher},
      {"a last byte of 0", Bytes(1, 16), Bytes(2, 16), zeros.substr(0, 16)},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    EXPECT_FALSE(AesCbcDecrypt(c.key, c.iv, c.ciphertext, &out)) << c.what;
  }
}

TEST(support_Listener, CloseUnblocksAccept) {
  auto listener = ListenLoopback();
  ASSERT_TRUE(listener);
  std::atomic<bool> returned{false};
  std::unique_ptr<port::Connection> accepted;
  std::thread waiter([&] {
    accepted = listener->Accept();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned);
  listener->Close();
  waiter.join();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(listener->Accept());  // and stays closed
}

}  // namespace
}  // namespace corvane::test
