// Any field values make a message text that is valid JSON and gives each value back, and a
// value that is exactly "null" comes back as JSON null. Values reach the writer as UTF-8
// (the boundary converts every input), so the fuzzer's bytes are made well-formed first.
#include <nlohmann/json.hpp>

#include "client/messages.h"
#include "fuzz/fuzz.h"
#include "port/port.h"

namespace {

using Message = corvane::TQvcMessage<"Fuzz", "alpha", "beta", "gamma", "delta", "epsilon">;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Bytes bytes(data, size);
  std::vector<std::string> values;
  while (values.size() < 3 + Message::kInputs) {
    values.push_back(corvane::port::AnsiToUtf8(bytes.Piece()));  // the C locale: UTF-8
  }
  const corvane::MessageHeader head{values[0], values[1], values[2]};
  const Message message(head, std::span<const std::string>(values).subspan(3));

  const std::string text = corvane::WriteMessage(message);
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(parsed.is_object());
  FUZZ_CHECK(parsed.size() == Message::kNames.size() - 1);  // "api" travels elsewhere
  FUZZ_CHECK(parsed.at("encryptMsg").is_null());
  FUZZ_CHECK(!parsed.contains("api"));
  for (size_t k = 1; k + 1 < Message::kNames.size(); ++k) {
    const nlohmann::json& value = parsed.at(std::string(Message::kNames[k]));
    const std::string& given = values[k - 1];
    if (given == "null") {
      FUZZ_CHECK(value.is_null());
    } else {
      FUZZ_CHECK(value.is_string() && value.get_ref<const std::string&>() == given);
    }
  }
  return 0;
}
