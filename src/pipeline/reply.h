// A decoded reply of the service: its whole text and the members operations read.
#ifndef CORVANE_PIPELINE_REPLY_H
#define CORVANE_PIPELINE_REPLY_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/kind.h"

namespace corvane {

// What an exchange without an answer reads as, in the forms of ErrorText: the status and
// errMsg of the reply a failed connection stands for.
inline constexpr std::string_view kConnectionFailureStatus = "404";
inline constexpr std::string_view kConnectionFailed = "连接失败,请检查网络是否正常。";
// What a reply that cannot be read (empty, not UTF-8, not a JSON object) reports.
inline constexpr std::string_view kUnexpectedError = "意外未知错误";

enum class ErrorForm {
  kStatus,  // "status" ":" "errMsg"
  kBare,    // "errMsg" alone
};

// A JSON object text and where its members stand, found in one pass (RFC 8259, UTF-8)
// without building a tree: replies run to megabytes of lists of which a few members are
// read. A member that is not a string is handed out as its text as it stands.
class JsonObject {
 public:
  // A text that is not one well-formed JSON object reads as an object without members.
  explicit JsonObject(std::string text);

  bool readable() const { return readable_; }
  // A string in it (a key or a value, at any depth) holds U+0000, which a C caller would
  // read as the text's end.
  bool holds_nul() const { return holds_nul_; }
  // The whole text as it came (less a leading byte-order mark).
  const std::string& whole_text() const { return text_; }
  // Hands the whole text over, for a caller that has no further use for the object.
  std::string TakeText() && { return std::move(text_); }

  // A member as text: a string's content, any other value as it stands, "" when missing.
  std::string Text(std::string_view key) const;
  // Integers are kept as 32-bit signed values; a text holding a decimal number counts.
  int32_t Integer(std::string_view key) const;
  // The elements of an array member, each as it stands; none when it is missing or no array.
  std::vector<std::string_view> Elements(std::string_view key) const;

 private:
  // A member: its key and where its value stands in text_.
  struct Member {
    std::string key;
    size_t offset;
    size_t length;
  };
  std::string_view Raw(std::string_view key) const;

  std::string text_;
  std::vector<Member> members_;
  bool readable_ = false;
  bool holds_nul_ = false;
};

// A decoded reply of the service: succeeded when its "status" is "0". A reply that cannot
// be read (no JSON object, no "status", a text holding U+0000) is one without members whose
// errMsg is kUnexpectedError.
class Reply : public JsonObject {
 public:
  // body: the reply body as received (UTF-8).
  static Reply Decode(std::string body);
  // An exchange that brought no body: the connection-failure reply, with why.
  static Reply ConnectionFailure(ExchangeFailure failure);

  bool Succeeded() const { return status_ == "0"; }
  const std::string& status() const { return status_; }
  const std::string& err_msg() const { return err_msg_; }
  std::string ErrorText(ErrorForm form) const;

  // The same as values: ok, refused with the "status", or why there was no answer.
  Kind kind() const { return failure_.kind; }
  const std::string& code() const { return failure_.code; }
  const std::string& detail() const { return failure_.detail; }

 private:
  explicit Reply(std::string body);

  std::string status_;
  std::string err_msg_;
  ExchangeFailure failure_;
};

}  // namespace corvane

#endif
