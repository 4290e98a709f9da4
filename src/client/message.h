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

class TQvcBase {
 public:
  virtual ~TQvcBase() = default;
  // Clears names, then appends the field names in field order.
  virtual void FieldNames(std::vector<std::string_view>& names) const = 0;
  // The k-th field (1-based); empty outside 1..N.
  virtual std::string_view FieldValue(int k) const = 0;
};

// The message text: {"name":"value",...} in field order, without "api"; a value that is
// exactly "null" becomes the JSON literal null.
std::string WriteMessage(const TQvcBase& message);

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
class TQvcMessage final : public TQvcBase {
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

  void FieldNames(std::vector<std::string_view>& names) const override {
    names.assign(kNames.begin(), kNames.end());
  }
  std::string_view FieldValue(int k) const override {
    return k >= 1 && static_cast<size_t>(k) <= values_.size() ? values_[k - 1] : std::string_view();
  }
  std::string_view Value(std::string_view name) const {
    const auto it = std::find(kNames.begin(), kNames.end(), name);
    return it == kNames.end() ? std::string_view() : values_[it - kNames.begin()];
  }

 private:
  std::array<std::string, kNames.size()> values_;
};

}  // namespace corvane

#endif
