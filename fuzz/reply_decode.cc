// Any reply text decodes to something whose accessors answer without throwing; a reply
// with U+0000 in any of its strings is one that cannot be read.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz.h"
#include "pipeline/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const corvane::Reply reply = corvane::Reply::Decode(text);
  // The whole text comes back as it came, less a leading byte-order mark; a text holding
  // U+0000 comes back as none, with nothing in it to read.
  const corvane::JsonObject object{text};
  const bool marked = text.rfind("\xEF\xBB\xBF", 0) == 0;
  if (object.holds_nul()) {
    FUZZ_CHECK(object.readable() && !reply.readable() && !reply.holds_nul());
    FUZZ_CHECK(reply.whole_text().empty() && reply.status().empty());
  } else {
    FUZZ_CHECK(reply.whole_text() == (marked ? text.substr(3) : text));
    FUZZ_CHECK(reply.readable() == object.readable());
  }
  FUZZ_CHECK(!reply.Succeeded() || reply.status() == "0");
  const std::string status_form = reply.ErrorText(corvane::ErrorForm::kStatus);
  FUZZ_CHECK(status_form == reply.status() + ":" + reply.err_msg());
  FUZZ_CHECK(reply.ErrorText(corvane::ErrorForm::kBare) == reply.err_msg());
  for (const char* key : {"status", "errMsg", "items", "code", "expiresIn", "openId", ""}) {
    (void)reply.Text(key);
    (void)reply.Integer(key);
  }
  FUZZ_CHECK(reply.readable() || reply.err_msg() == corvane::kUnexpectedError);
  for (std::string_view item : reply.Elements("items")) {
    const corvane::JsonObject first{std::string(item)};
    (void)first.Text("custServiceID");
  }

  // What the reader takes for JSON is what an independent parser takes for JSON, it finds
  // U+0000 where the parser does, and the strings of a readable reply read the same. Two
  // differences are deliberate: the reader refuses deep nesting, and it reads a NUL byte as
  // the character it is, where the parser stops there.
  const size_t openers =
      std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
  if (openers < 400 && text.find('\0') == std::string::npos) {
    // Every key and string as the parser meets it: a repeated key's earlier value too,
    // which the parsed object no longer holds but the text does.
    bool nul = false;
    const auto note_nul = [&nul](int, nlohmann::json::parse_event_t event, nlohmann::json& value) {
      using Event = nlohmann::json::parse_event_t;
      if ((event == Event::key || event == Event::value) && value.is_string() &&
          value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        nul = true;
      }
      return true;
    };
    const nlohmann::json parsed = nlohmann::json::parse(text, note_nul, false);
    FUZZ_CHECK(parsed.is_object() == object.readable());
    FUZZ_CHECK(!parsed.is_object() || nul == object.holds_nul());
    if (!reply.readable()) {
      FUZZ_CHECK(reply.status().empty() && reply.err_msg() == corvane::kUnexpectedError);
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
