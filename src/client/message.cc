#include "client/message.h"

#include "pipeline/json_text.h"

namespace corvane {

std::string WriteMessage(const TQvcBase& message) {
  std::vector<std::string_view> names;
  message.FieldNames(names);
  JsonText text;
  text.BeginObject();
  for (size_t k = 1; k <= names.size(); ++k) {
    const std::string_view name = names[k - 1];
    if (name == "api") continue;  // the operation name travels in the envelope
    const std::string_view value = message.FieldValue(static_cast<int>(k));
    if (value == "null") {
      text.Null(name);
    } else {
      text.String(name, value);
    }
  }
  return text.EndObject().Take();
}

}  // namespace corvane
