// The inverse cipher written out (FIPS-197, section 5.3), on every platform the same: the
// port's encryption is checked against a decryption that does not share its code.
#include "support/aes_decrypt.h"

#include <array>
#include <cstdint>
#include <vector>

namespace corvane::test {
namespace {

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
  // The inverse round's steps for one byte, looked up (the tests decrypt many megabytes):
  // inv_round[r][x] is the column that InvSubBytes and InvMixColumns make of byte x in row r.
  std::array<std::array<uint32_t, 256>, 4> inv_round{};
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
    }
    for (int r = 0; r < 4; ++r) {
      for (int x = 0; x < 256; ++x) inv_round[r][x] = MixedColumn(inverse[x], r);
    }
  }
  // InvMixColumns of a column whose only non-zero byte is b, in row `row`.
  static uint32_t MixedColumn(uint8_t b, int row) {
    static constexpr uint8_t kFactors[4] = {14, 9, 13, 11};  // column 0 of InvMixColumns
    uint32_t column = 0;
    for (int r = 0; r < 4; ++r) {
      column |= static_cast<uint32_t>(Multiply(b, kFactors[(r - row + 4) % 4])) << (8 * r);
    }
    return column;
  }
};

const Boxes& Tables() {
  static const Boxes boxes;
  return boxes;
}

uint8_t ByteOf(uint32_t column, int row) { return static_cast<uint8_t>(column >> (8 * row)); }

// Round keys as columns, 4 per round, rounds + 1 rounds; byte r of a column in bits 8r.
std::vector<uint32_t> ExpandKey(std::string_view key, int rounds) {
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
  std::vector<uint32_t> columns(w.size() / 4);
  for (size_t i = 0; i < columns.size(); ++i) {
    for (int r = 0; r < 4; ++r) columns[i] |= static_cast<uint32_t>(w[4 * i + r]) << (8 * r);
  }
  return columns;
}

// The round keys of the equivalent inverse cipher (FIPS-197, 5.3.5): those of the middle
// rounds pass through InvMixColumns, so that each round is one lookup per byte.
std::vector<uint32_t> InverseRoundKeys(std::vector<uint32_t> w, int rounds) {
  for (size_t i = 4; i < 4 * static_cast<size_t>(rounds); ++i) {
    uint32_t mixed = 0;
    for (int r = 0; r < 4; ++r) mixed ^= Boxes::MixedColumn(ByteOf(w[i], r), r);
    w[i] = mixed;
  }
  return w;
}

// The state is four columns, as the bytes come: byte r of column c is state byte r + 4c.
// InvShiftRows moves row r of column c to column c + r, so column c takes row r from
// column c - r.
void DecryptBlock(uint32_t s[4], const std::vector<uint32_t>& dw, int rounds) {
  const Boxes& boxes = Tables();
  for (int c = 0; c < 4; ++c) s[c] ^= dw[4 * rounds + c];
  for (int round = rounds - 1; round >= 1; --round) {
    const auto& step = boxes.inv_round;
    uint32_t t[4];
    for (int c = 0; c < 4; ++c) {
      t[c] = dw[4 * round + c] ^ step[0][ByteOf(s[c], 0)] ^ step[1][ByteOf(s[(c + 3) % 4], 1)] ^
             step[2][ByteOf(s[(c + 2) % 4], 2)] ^ step[3][ByteOf(s[(c + 1) % 4], 3)];
    }
    for (int c = 0; c < 4; ++c) s[c] = t[c];
  }
  uint32_t t[4];
  for (int c = 0; c < 4; ++c) {
    t[c] = dw[c];
    for (int r = 0; r < 4; ++r) {
      t[c] ^= static_cast<uint32_t>(boxes.inverse[ByteOf(s[(c - r + 4) % 4], r)]) << (8 * r);
    }
  }
  for (int c = 0; c < 4; ++c) s[c] = t[c];
}

void LoadColumns(const char* bytes, uint32_t columns[4]) {
  for (int c = 0; c < 4; ++c) {
    columns[c] = 0;
    for (int r = 0; r < 4; ++r) {
      columns[c] |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[4 * c + r])) << (8 * r);
    }
  }
}

}  // namespace

bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out) {
  if (!out) return false;
  out->clear();
  if ((key.size() != 16 && key.size() != 24 && key.size() != 32) || iv.size() != 16) return false;
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return false;
  const int rounds = static_cast<int>(key.size() / 4) + 6;
  const std::vector<uint32_t> dw = InverseRoundKeys(ExpandKey(key, rounds), rounds);
  uint32_t previous[4], block[4], state[4];
  LoadColumns(iv.data(), previous);
  std::string plain(ciphertext.size(), '\0');
  for (size_t at = 0; at < ciphertext.size(); at += 16) {
    LoadColumns(ciphertext.data() + at, block);
    for (int c = 0; c < 4; ++c) state[c] = block[c];
    DecryptBlock(state, dw, rounds);
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r)
        plain[at + 4 * c + r] = static_cast<char>(ByteOf(state[c] ^ previous[c], r));
      previous[c] = block[c];
    }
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
