// Request messages: records of text fields whose names are the JSON keys.
#ifndef CORVANE_QVCUSTOMPLATFORM_MESSAGE_H
#define CORVANE_QVCUSTOMPLATFORM_MESSAGE_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The message text: {"name":"value",...} for each name and the value beside it, in order,
// without "api"; a value that is exactly "null" becomes the JSON literal null. Names without
// a value beside them are left out.
std::string WriteMessage(std::span<const std::string_view> names,
                         std::span<const std::string> values);

// The values every message starts with.
struct MessageHeader {
  std::string_view app_id;
  std::string_view app_name;
  std::string_view access_token;  // the appID for the login operations
};

template <size_t N>
struct FieldName {
  char text[N]{};
  constexpr FieldName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A message class is its operation name and the fields between the common head
// ("api", "appID", "appName", "accessToken") and the closing "encryptMsg".
template <FieldName Api, FieldName... Fields>
class TQvcMessage final {
 public:
  static constexpr std::string_view kApi = Api.view();
  static constexpr size_t kInputs = sizeof...(Fields);
  static constexpr std::array<std::string_view, kInputs + 5> kNames{
      "api", "appID", "appName", "accessToken", Fields.view()..., "encryptMsg"};

  // inputs fill the operation's own fields in order; missing ones stay empty.
  TQvcMessage(const MessageHeader& head, std::span<const std::string> inputs) {
    values_[0] = kApi;
    values_[1] = head.app_id;
    values_[2] = head.app_name;
    values_[3] = head.access_token;
    for (size_t i = 0; i < kInputs && i < inputs.size(); ++i) values_[4 + i] = inputs[i];
    values_.back() = "null";
  }

  // The values in the order of kNames.
  std::span<const std::string> values() const { return values_; }
  std::string_view Value(std::string_view name) const {
    const auto it = std::find(kNames.begin(), kNames.end(), name);
    return it == kNames.end() ? std::string_view() : values_[it - kNames.begin()];
  }
  // The input that fills the operation's field `name`; empty when there is none.
  static std::string_view Input(std::span<const std::string> inputs, std::string_view name) {
    const auto first = kNames.begin() + 4;
    const auto it = std::find(first, kNames.end() - 1, name);
    const size_t i = static_cast<size_t>(it - first);
    return it != kNames.end() - 1 && i < inputs.size() ? std::string_view(inputs[i])
                                                       : std::string_view();
  }

 private:
  std::array<std::string, kNames.size()> values_;
};

template <class Message>
std::string WriteMessage(const Message& message) {
  return WriteMessage(Message::kNames, message.values());
}

}  // namespace corvane

#endif
