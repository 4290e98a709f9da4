// Any reply text decodes to something whose accessors answer without throwing.
#include <algorithm>

#include "fuzz/fuzz.h"
#include "pipeline/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const corvane::Reply reply = corvane::Reply::Decode(text);
  // The whole text comes back as it came, less a leading byte-order mark.
  const bool marked = text.rfind("\xEF\xBB\xBF", 0) == 0;
  FUZZ_CHECK(reply.text() == (marked ? text.substr(3) : text));
  FUZZ_CHECK(!reply.Succeeded() || reply.status() == "0");
  const std::string status_form = reply.ErrorText(corvane::ErrorForm::kStatus);
  FUZZ_CHECK(status_form == reply.status() + ":" + reply.errMsg());
  FUZZ_CHECK(reply.ErrorText(corvane::ErrorForm::kBare) == reply.errMsg());
  for (const char* key : {"status", "errMsg", "items", "code", "expiresIn", "openId", ""}) {
    (void)reply.Text(key);
    (void)reply.Integer(key);
  }
  if (const nlohmann::json* items = reply.Items()) {
    FUZZ_CHECK(items->is_array());
    for (const nlohmann::json& item : *items) (void)corvane::MemberText(item, "custServiceID");
  }
  (void)corvane::ParseObjectOrEmpty(text);

  // The one-pass checker agrees with a full JSON parser on what is a readable reply, and on
  // the string members it reads. Two differences are deliberate: the checker refuses deep
  // nesting, and it reads a NUL byte as the character it is, where the parser stops there.
  const size_t openers =
      std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
  if (openers < 400 && text.find('\0') == std::string::npos) {
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_object()) {
      FUZZ_CHECK(reply.status().empty() && reply.errMsg() == corvane::kUnexpectedError);
    } else {
      for (const char* key : {"status", "errMsg", "openId"}) {
        const auto it = parsed.find(key);
        if (it != parsed.end() && it->is_string()) FUZZ_CHECK(reply.Text(key) == *it);
        if (it == parsed.end()) FUZZ_CHECK(reply.Text(key).empty());
      }
    }
  }
  return 0;
}
