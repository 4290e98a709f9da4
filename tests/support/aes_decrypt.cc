// The inverse cipher written out (FIPS-197, section 5.3), on every platform the same: the
// port's encryption is checked against a decryption that does not share its code.
#include "support/aes_decrypt.h"

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace corvane::test {
namespace {

using Block = std::array<uint8_t, 16>;

uint8_t Times2(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ (a & 0x80 ? 0x1B : 0)); }

uint8_t Multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = Times2(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

struct Boxes {
  std::array<uint8_t, 256> sbox{}, inverse{};
  // InvMixColumns' products, looked up: the tests decrypt many megabytes.
  std::array<uint8_t, 256> times9{}, times11{}, times13{}, times14{};
  Boxes() {
    for (int x = 0; x < 256; ++x) {
      uint8_t inv = 0;  // the multiplicative inverse; 0 for 0
      for (int y = 1; y < 256 && x != 0; ++y) {
        if (Multiply(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
          inv = static_cast<uint8_t>(y);
          break;
        }
      }
      uint8_t s = 0x63;
      for (int shift = 0; shift < 5; ++shift) {
        s ^= static_cast<uint8_t>((inv << shift) | (inv >> (8 - shift)));
      }
      sbox[x] = s;
      inverse[s] = static_cast<uint8_t>(x);
      const uint8_t a = static_cast<uint8_t>(x);
      times9[x] = Multiply(a, 9);
      times11[x] = Multiply(a, 11);
      times13[x] = Multiply(a, 13);
      times14[x] = Multiply(a, 14);
    }
  }
};

const Boxes& Tables() {
  static const Boxes boxes;
  return boxes;
}

// Round keys, 16 bytes per round, rounds + 1 of them.
std::vector<uint8_t> ExpandKey(std::string_view key, int rounds) {
  const std::array<uint8_t, 256>& sbox = Tables().sbox;
  const size_t nk = key.size() / 4;
  std::vector<uint8_t> w(16 * static_cast<size_t>(rounds + 1));
  for (size_t i = 0; i < key.size(); ++i) w[i] = static_cast<uint8_t>(key[i]);
  uint8_t rcon = 1;
  for (size_t i = nk; i < w.size() / 4; ++i) {
    uint8_t t[4] = {w[4 * i - 4], w[4 * i - 3], w[4 * i - 2], w[4 * i - 1]};
    if (i % nk == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon);
      t[1] = sbox[t[2]];
      t[2] = sbox[t[3]];
      t[3] = sbox[first];
      rcon = Times2(rcon);
    } else if (nk > 6 && i % nk == 4) {
      for (uint8_t& b : t) b = sbox[b];
    }
    for (size_t j = 0; j < 4; ++j) w[4 * i + j] = w[4 * (i - nk) + j] ^ t[j];
  }
  return w;
}

// The state is column by column, as the bytes come: state[row + 4 * column].
Block DecryptBlock(const Block& in, const std::vector<uint8_t>& w, int rounds) {
  const Boxes& boxes = Tables();
  const std::array<uint8_t, 256>& inverse = boxes.inverse;
  const auto& [m9, m11, m13, m14] =
      std::tie(boxes.times9, boxes.times11, boxes.times13, boxes.times14);
  Block s = in;
  auto add_round_key = [&](int round) {
    for (size_t i = 0; i < 16; ++i) s[i] ^= w[16 * static_cast<size_t>(round) + i];
  };
  auto inverse_shift_and_sub = [&] {
    const Block t = s;
    for (size_t r = 0; r < 4; ++r) {
      for (size_t c = 0; c < 4; ++c) s[r + 4 * ((c + r) % 4)] = inverse[t[r + 4 * c]];
    }
  };
  add_round_key(rounds);
  for (int round = rounds - 1; round >= 0; --round) {
    inverse_shift_and_sub();
    add_round_key(round);
    if (round == 0) break;
    for (size_t c = 0; c < 4; ++c) {  // InvMixColumns
      const uint8_t* a = &s[4 * c];
      const uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
      s[4 * c + 0] = m14[a0] ^ m11[a1] ^ m13[a2] ^ m9[a3];
      s[4 * c + 1] = m9[a0] ^ m14[a1] ^ m11[a2] ^ m13[a3];
      s[4 * c + 2] = m13[a0] ^ m9[a1] ^ m14[a2] ^ m11[a3];
      s[4 * c + 3] = m11[a0] ^ m13[a1] ^ m9[a2] ^ m14[a3];
    }
  }
  return s;
}

}  // namespace

bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out) {
  if (!out) return false;
  out->clear();
  if ((key.size() != 16 && key.size() != 24 && key.size() != 32) || iv.size() != 16) return false;
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return false;
  const int rounds = static_cast<int>(key.size() / 4) + 6;
  const std::vector<uint8_t> w = ExpandKey(key, rounds);
  Block previous, block;
  for (size_t i = 0; i < 16; ++i) previous[i] = static_cast<uint8_t>(iv[i]);
  std::string plain;
  plain.reserve(ciphertext.size());
  for (size_t at = 0; at < ciphertext.size(); at += 16) {
    for (size_t i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(ciphertext[at + i]);
    const Block decrypted = DecryptBlock(block, w, rounds);
    for (size_t i = 0; i < 16; ++i) plain.push_back(static_cast<char>(decrypted[i] ^ previous[i]));
    previous = block;
  }
  // PKCS#7: the last byte n (1..16) says how many bytes, all equal to n, were added.
  const uint8_t n = static_cast<uint8_t>(plain.back());
  if (n == 0 || n > 16) return false;
  for (size_t i = plain.size() - n; i < plain.size(); ++i) {
    if (static_cast<uint8_t>(plain[i]) != n) return false;
  }
  plain.resize(plain.size() - n);
  *out = std::move(plain);
  return true;
}

}  // namespace corvane::test
