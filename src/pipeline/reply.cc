/*
 * Finds the top-level members of a JSON text in one scan, answers lookups from their offsets, and
 * sorts a service reply into accepted, refused or unknown by its "status". Text, Integer and
 * Elements all start from Raw and convert on demand, while a Reply works out its status, message
 * and failure once, on construction. The views Elements returns point into the object's own text,
 * so they must not outlive it.
 */
#include "pipeline/reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "pipeline/json_scanner.h"

namespace corvane {

namespace {

// The elements of the whole array, each as it stands.
struct TopElements : JsonVisitor {
  void Element(int depth, std::string_view raw) {
    if (depth == 0) elements.push_back(raw);
  }
  std::vector<std::string_view> elements;
};

}  // namespace

JsonObject::JsonObject(std::string text) : text_(std::move(text)) {
  // A byte-order mark is no part of the text (some servers put one in front).
  if (text_.starts_with("\xEF\xBB\xBF")) text_.erase(0, 3);
  members_.reserve(8);  // replies have a handful of top-level members
  // The members of the whole object, where their values stand in its text.
  struct TopMembers : JsonVisitor {
    void Member(int depth, std::string_view raw_key, std::string_view raw_value) {
      if (depth != 0) return;
      std::string key;
      JsonScanner::Unquote(raw_key, &key);
      // An offset rather than a view, because moving or copying the object can relocate text_;
      // Reply's constructor does assign a whole JsonObject.
      object->members_.push_back({std::move(key),
                                  static_cast<size_t>(raw_value.data() - object->text_.data()),
                                  raw_value.size()});
    }
    JsonObject* object;
  } members;
  members.object = this;
  JsonScanner scanner(text_);
  readable_ = scanner.Whole(members, '{');
  holds_nul_ = readable_ && scanner.saw_nul();
  // The scan may have reported members before it met the error.
  if (!readable_) members_.clear();
}

std::string_view JsonObject::Raw(std::string_view key) const {
  // The last of repeated keys counts, as in a parsed object.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return std::string_view(text_).substr(it->offset, it->length);
  }
  // Empty can only mean missing: a value that is present has at least one character, and an empty
  // string's raw text is its two quotes.
  return {};
}

std::string JsonObject::Text(std::string_view key) const {
  const std::string_view raw = Raw(key);
  std::string text;
  // Quoted and bare values read alike, so "status":"0" and "status":0 both give "0".
  if (raw.starts_with('"') && JsonScanner::Unquote(raw, &text)) return text;
  return std::string(raw);
}

std::vector<std::string_view> JsonObject::Elements(std::string_view key) const {
  const std::string_view raw = Raw(key);
  TopElements elements;
  if (!raw.starts_with('[') || !JsonScanner(raw).Whole(elements)) return {};
  return std::move(elements.elements);
}

Reply::Reply(std::string body) : JsonObject(std::move(body)) {
  // Must come before the members are read: the empty text that replaces the reply is unreadable,
  // so the status stays empty and the kind becomes kUnknown.
  if (holds_nul()) static_cast<JsonObject&>(*this) = JsonObject(std::string());
  status_ = Text("status");
  err_msg_ = readable() ? Text("errMsg") : std::string(kUnexpectedError);
  if (status_ == "0") {
    failure_ = {Kind::kOk, {}, {}};
  } else if (!status_.empty()) {
    failure_ = {Kind::kRefused, status_, "the service refused: " + status_ + " " + err_msg_};
  } else {
    failure_ = {Kind::kUnknown, "unreadable",
                readable() ? "the service's reply has no \"status\""
                           : "the service's reply is no JSON object that can be read"};
  }
}

Reply Reply::Decode(std::string body) { return Reply(std::move(body)); }

Reply Reply::ConnectionFailure(ExchangeFailure failure) {
  // The empty body first makes an unreadable reply without members; its status, message and
  // failure are then overwritten.
  Reply reply{std::string()};
  reply.status_ = kConnectionFailureStatus;
  reply.err_msg_ = kConnectionFailed;
  reply.failure_ = std::move(failure);
  return reply;
}

std::string Reply::ErrorText(ErrorForm form) const {
  return form == ErrorForm::kBare ? err_msg_ : status_ + ":" + err_msg_;
}

namespace {

// The number must fill the text: "12x" and " 12" fail. *value may have been written even then, so
// callers go by the result.
template <class Number>
bool ParseWhole(std::string_view text, Number* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// Whole numbers that fit 64 bits keep their low 32 bits: 4294967297 gives 1. Others go through
// double and are cut toward zero, so 12.9 gives 12 and 1e3 gives 1000; from 2147483648.0 in
// magnitude the result is 0, as converting an out-of-range double is undefined.
int32_t NumberToInt32(std::string_view raw) {
  int64_t whole = 0;
  if (ParseWhole(raw, &whole)) return static_cast<int32_t>(whole);
  uint64_t large = 0;
  if (ParseWhole(raw, &large)) return static_cast<int32_t>(large);
  // from_chars, not strtod: the host's LC_NUMERIC may want a decimal comma.
  double value = 0;
  return ParseWhole(raw, &value) && std::fabs(value) < 2147483648.0 ? static_cast<int32_t>(value)
                                                                    : 0;
}

}  // namespace

int32_t JsonObject::Integer(std::string_view key) const {
  const std::string_view raw = Raw(key);
  if (raw.empty()) return 0;
  if (raw.front() == '"') {
    std::string text;
    int32_t value = 0;
    // Stricter than for a bare number: the string must be a whole 32-bit integer, so "12.5" and
    // "4294967297" give 0.
    return JsonScanner::Unquote(raw, &text) && ParseWhole(std::string_view(text), &value) ? value
                                                                                          : 0;
  }
  if (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')) return NumberToInt32(raw);
  return 0;
}

}  // namespace corvane
