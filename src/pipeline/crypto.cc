#include "pipeline/crypto.h"

#include <algorithm>
#include <cstdlib>

#include "aes.h"
#include "util/bytes.h"

namespace corvane {

namespace {

std::string DigestHex(const port::Sha1Digest& digest) {
  return UpperHex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace

std::string Sha1Hex(std::string_view text) { return DigestHex(port::Sha1(text)); }

std::string HmacSha1Hex(std::string_view key, std::string_view text) {
  constexpr size_t kBlock = 64;
  std::string block(kBlock, '\0');
  if (key.size() > kBlock) {
    const port::Sha1Digest short_key = port::Sha1(key);
    std::copy(short_key.begin(), short_key.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  std::string inner = block, outer = block;
  for (size_t i = 0; i < kBlock; ++i) {
    inner[i] = static_cast<char>(inner[i] ^ 0x36);
    outer[i] = static_cast<char>(outer[i] ^ 0x5C);
  }
  const port::Sha1Digest inner_digest = port::Sha1(inner.append(text));
  outer.append(reinterpret_cast<const char*>(inner_digest.data()), inner_digest.size());
  return DigestHex(port::Sha1(outer));
}

std::string EncryptText(std::string_view text, std::string_view ansi_key) {
  const std::string key(ansi_key);  // the component reads it up to its NUL
  char iv[17] = {};                 // the key's first 16 bytes
  key.copy(iv, 16);
  std::string out(AESCBCOutputSize(text.size()), '\0');
  if (!AESCBCNewSized(256, text.data(), text.size(), key.c_str(), iv, out.data(), out.size())) {
    return {};
  }
  // The size the component names is exact for its padded ciphertext: all but the NUL.
  out.pop_back();
  return out;
}

SigningSources& ActiveSigningSources() {
  static SigningSources sources;
  return sources;
}

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), negative before it.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string SixDigits(uint32_t value) {
  std::string text(6, '0');
  for (size_t i = 6; i-- > 0 && value > 0; value /= 10)
    text[i] = static_cast<char>('0' + value % 10);
  return text;
}

}  // namespace

int64_t SigningTimestamp(const port::LocalTime& t) {
  const int64_t seconds = DaysFromCivil(t.year, t.month, t.day) * 86400 + int64_t{t.hour} * 3600 +
                          int64_t{t.minute} * 60 + t.second;
  // The span is taken as a distance, so a clock before 1970 still counts forward; it is cut
  // to whole minutes only after that, or a clock before 1970 with seconds gains a minute.
  return std::llabs(seconds) / 60 * 60 - 28800;
}

std::vector<std::string> SignRequest(std::string_view app_id, std::string_view token,
                                     std::string_view key, std::string_view message_text) {
  SigningSources& sources = ActiveSigningSources();
  const std::string nonce = sources.new_guid();
  const std::string timestamp = std::to_string(SigningTimestamp(sources.local_now()));
  const std::string rnd = SixDigits(sources.random_below(1000000));

  std::string signed_text;
  signed_text.append(app_id).append(token).append(timestamp).append(nonce).append(key).append(
      message_text);

  return {"nonce=" + nonce, "timestamp=" + timestamp, "signature=" + Sha1Hex(signed_text),
          "rnd=" + rnd};
}

}  // namespace corvane
