/*
 * Turns parallel lists of names and values into one flat JSON object, so names "api", "phone" with
 * values "OAuthLogin", "1" give {"phone":"1"}.
 */
#include "client/message.h"

#include "pipeline/json_text.h"

namespace corvane {

std::string WriteMessage(std::span<const std::string_view> names,
                         std::span<const std::string> values) {
  const size_t count = std::min(names.size(), values.size());
  JsonText text;
  text.BeginObject();
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == "api") continue;  // the operation name travels in the envelope
    if (values[i] == "null") {
      text.Null(names[i]);
    } else {
      text.String(names[i], values[i]);
    }
  }
  return text.EndObject().Take();
}

}  // namespace corvane
