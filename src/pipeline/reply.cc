#include "pipeline/reply.h"

#include <charconv>
#include <cmath>

namespace corvane {

using nlohmann::json;

std::string MemberText(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get_ref<const std::string&>();
  return it->dump();
}

json ParseObjectOrEmpty(std::string_view text) {
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  return parsed.is_object() ? parsed : json::object();
}

Reply Reply::Decode(std::string body) {
  Reply reply;
  reply.text_ = std::move(body);
  // nlohmann rejects malformed UTF-8 too, so one parse covers all three kinds of unreadable.
  json parsed = json::parse(reply.text_, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) {
    reply.err_msg_ = kUnexpectedError;
    return reply;
  }
  reply.object_ = std::move(parsed);
  reply.status_ = reply.Text("status");
  reply.err_msg_ = reply.Text("errMsg");
  return reply;
}

Reply Reply::ConnectionFailure() { return Decode(std::string(kConnectionFailureReply)); }

std::string Reply::ErrorText(ErrorForm form) const {
  return form == ErrorForm::kBare ? err_msg_ : status_ + ":" + err_msg_;
}

int32_t Reply::Integer(std::string_view key) const {
  if (!object_.is_object()) return 0;
  const auto it = object_.find(key);
  if (it == object_.end()) return 0;
  if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
  if (it->is_number_unsigned()) return static_cast<int32_t>(it->get<uint64_t>());
  if (it->is_number_float()) {
    const double value = it->get<double>();
    return std::isfinite(value) && std::fabs(value) < 2147483648.0 ? static_cast<int32_t>(value)
                                                                   : 0;
  }
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
  }
  return 0;
}

const json* Reply::Items() const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find("items");
  return it != object_.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace corvane
