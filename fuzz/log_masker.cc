// Any text through the log's masker: what it writes is JSON, the same document as the text
// with the value of every secret key (at any depth) as "***", checked against an
// independent parser; every secret string it took is handed back, and nothing it refuses
// is written. First byte: bit 0 the text belongs to a login operation. The rest: the text.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "fuzz/fuzz.h"
#include "pipeline/secrets.h"

namespace {

// The parsed text as the log must show it; counts the non-empty secret strings it masks.
void MaskParsed(nlohmann::json* value, bool login, size_t* secrets) {
  if (value->is_array()) {
    for (nlohmann::json& element : *value) MaskParsed(&element, login, secrets);
  } else if (value->is_object()) {
    for (auto& [key, member] : value->items()) {
      if (corvane::IsSecretKey(key, login)) {
        if (member.is_string() && !member.get_ref<const std::string&>().empty()) ++*secrets;
        member = std::string(corvane::kMasked);
      } else {
        MaskParsed(&member, login, secrets);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Bytes bytes(data, size);
  const bool login = (bytes.Byte() & 1) != 0;
  const std::string text(bytes.Rest());

  std::string masked = "left over";
  std::vector<std::string> secrets;
  std::string trade_no;
  const bool json = corvane::MaskJson(text, login, &masked, &secrets, &trade_no);
  if (!json) {
    FUZZ_CHECK(masked.empty());
    return 0;
  }
  FUZZ_CHECK(corvane::fuzz::IsUtf8(masked));
  // Compact: no byte of layout outside strings survives. A JSON text's own strings hold
  // no raw control byte, so one in the output would be the masker's.
  FUZZ_CHECK(std::none_of(masked.begin(), masked.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x20; }));

  const nlohmann::json shown = nlohmann::json::parse(masked, nullptr, false);
  FUZZ_CHECK(!shown.is_discarded());
  // With many brackets the parser would recurse deeply: compare where it is a fair judge.
  // (Of a repeated key both keep the last value, so repeats compare alike.)
  const size_t openers =
      std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
  if (openers >= 400) return 0;
  nlohmann::json expected = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!expected.is_discarded());
  size_t secret_strings = 0;
  MaskParsed(&expected, login, &secret_strings);
  FUZZ_CHECK(shown == expected);
  // Each masked string is handed back (a repeated key's earlier value too, so at least).
  FUZZ_CHECK(secrets.size() >= secret_strings);
  for (const std::string& secret : secrets) FUZZ_CHECK(!secret.empty());
  if (expected.is_object()) {
    const auto it = expected.find("tradeNo");
    if (it != expected.end() && it->is_string()) {
      FUZZ_CHECK(trade_no == *it);
    }
  }
  return 0;
}
