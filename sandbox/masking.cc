// JSON as the sandbox writes it: compact text, and secrets masked for the log and console.
#include "operations.h"
#include "pipeline/secrets.h"
#include "service.h"

namespace sandbox {

std::string Dump(const Json& value) {
  // An indent of -1 keeps the text on one line. Invalid UTF-8 is written as U+FFFD, where the
  // default error handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Builds a copy and leaves the input as it was, walking arrays and nested objects so that keys are
// tested at every depth.
Json MaskedValue(const Json& value, bool login) {
  if (value.is_array()) {
    Json masked = Json::array();
    for (const Json& item : value) masked.push_back(MaskedValue(item, login));
    return masked;
  }
  if (!value.is_object()) return value;
  Json masked = Json::object();
  for (const auto& item : value.items()) {
    bool secret = corvane::IsSecretKey(item.key(), login);
    masked[item.key()] = secret && item.value().is_string() ? Json(std::string(corvane::kMasked))
                                                            : MaskedValue(item.value(), login);
  }
  return masked;
}

}  // namespace

Json Masked(const Json& value, std::string_view api) {
  const Operation* operation = FindOperation(api);
  // An api that FindOperation does not know counts as no login operation.
  return MaskedValue(value, operation != nullptr && operation->key == KeyRole::kAppId);
}

}  // namespace sandbox
