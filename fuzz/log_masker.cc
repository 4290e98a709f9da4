// Any text through the log's masker: what it writes is JSON, the same document as the text
// with the value of every secret key, and of every personal one unless they are kept, (at
// any depth) as "***", checked against an independent parser; every string it masked is
// handed back, and nothing it refuses is written. First byte: bit 0 the text belongs to a
// login operation, bit 1 (otherwise) to a template operation, bit 2 personal data kept. The
// rest: the text.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "diag/log.h"
#include "fuzz/fuzz.h"
#include "pipeline/secrets.h"

namespace {

// The parsed text as the log must show it; collects the non-empty strings it masks.
void MaskParsed(nlohmann::json* value, const corvane::Masking& masking,
                std::set<std::string>* masked) {
  if (value->is_array()) {
    for (nlohmann::json& element : *value) MaskParsed(&element, masking, masked);
  } else if (value->is_object()) {
    for (auto& [key, member] : value->items()) {
      const corvane::Privacy privacy = corvane::KeyPrivacy(key, masking.api);
      if (privacy == corvane::Privacy::kSecret ||
          (privacy == corvane::Privacy::kPersonal && !masking.keep_personal)) {
        if (member.is_string() && !member.get_ref<const std::string&>().empty()) {
          masked->insert(member.get<std::string>());
        }
        member = std::string(corvane::kMasked);
      } else {
        MaskParsed(&member, masking, masked);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Bytes bytes(data, size);
  const uint8_t flags = bytes.Byte();
  corvane::Masking masking;
  masking.api = (flags & 1) != 0   ? "GetAccessToken"
                : (flags & 2) != 0 ? "AddTemplate"
                                   : "GetMemberInfo";
  masking.keep_personal = (flags & 4) != 0;
  const std::string text(bytes.Rest());

  std::string masked = "left over";
  std::vector<corvane::MaskedValue> met;
  std::string trade_no;
  const bool json = corvane::MaskJson(text, masking, &masked, &met, &trade_no);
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
  std::set<std::string> masked_strings;
  MaskParsed(&expected, masking, &masked_strings);
  FUZZ_CHECK(shown == expected);
  // Each masked string is handed back (a repeated key's earlier value may be too).
  std::set<std::string> handed_back;
  for (const corvane::MaskedValue& value : met) {
    FUZZ_CHECK(!value.text.empty());
    handed_back.insert(value.text);
  }
  FUZZ_CHECK(std::includes(handed_back.begin(), handed_back.end(), masked_strings.begin(),
                           masked_strings.end()));
  if (expected.is_object()) {
    const auto it = expected.find("tradeNo");
    if (it != expected.end() && it->is_string()) {
      FUZZ_CHECK(trade_no == *it);
    }
  }
  return 0;
}
