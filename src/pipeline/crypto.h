// Encryption of request texts through the AES component, SHA-1 hex and HMAC-SHA-1 hex,
// request signing.
// All texts are UTF-8, except that keys reach the AES component in the host's ANSI form.
#ifndef CORVANE_PIPELINE_CRYPTO_H
#define CORVANE_PIPELINE_CRYPTO_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "port/port.h"

namespace corvane {

// 40 upper-case hex digits of the SHA-1 of the text's bytes.
std::string Sha1Hex(std::string_view text);
// 40 upper-case hex digits of HMAC-SHA-1 (RFC 2104) of the text's bytes under key.
std::string HmacSha1Hex(std::string_view key, std::string_view text);

// AES-256-CBC under the key in the host's ANSI form, IV = its first 16 bytes; empty when
// the component refuses. Any length: the encrypted text is not limited to the classic 2048
// bytes.
std::string EncryptText(std::string_view text, std::string_view ansi_key);

// Where signing takes its nonce, clock and random number; tests replace them.
struct SigningSources {
  std::function<std::string()> new_guid = port::NewGuid;
  std::function<port::LocalTime()> local_now = port::LocalNow;
  std::function<uint32_t(uint32_t)> random_below = port::RandomBelow;
};
SigningSources& ActiveSigningSources();

// Whole minutes between 1970-01-01 00:00 and the local wall time (a distance, cut toward
// zero), times 60, minus 28800 (UTC+8).
int64_t SigningTimestamp(const port::LocalTime& local);

// "nonce=...", "timestamp=...", "signature=...", "rnd=...", in that order.
std::vector<std::string> SignRequest(std::string_view app_id, std::string_view token,
                                     std::string_view key, std::string_view message_text);

}  // namespace corvane

#endif
