// A decoded reply of the service: its whole text and the members operations read.
#ifndef CORVANE_PIPELINE_REPLY_H
#define CORVANE_PIPELINE_REPLY_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kConnectionFailureReply =
    R"({"status":"404","errMsg":"连接失败,请检查网络是否正常。"})";
// What a reply that cannot be read (empty, not UTF-8, not a JSON object) reports.
inline constexpr std::string_view kUnexpectedError = "意外未知错误";

enum class ErrorForm {
  kStatus,  // "status" ":" "errMsg"
  kBare,    // "errMsg" alone
};

// A member as text: a string's content, any other value's JSON text, "" when missing.
std::string MemberText(const nlohmann::json& object, std::string_view key);
// Parses text as a JSON object; anything else gives an empty object.
nlohmann::json ParseObjectOrEmpty(std::string_view text);

class Reply {
 public:
  // body: the reply body as received (UTF-8).
  static Reply Decode(std::string body);
  static Reply ConnectionFailure();

  bool Succeeded() const { return status_ == "0"; }
  const std::string& status() const { return status_; }
  const std::string& errMsg() const { return err_msg_; }
  std::string ErrorText(ErrorForm form) const;
  // The whole reply text as it came.
  const std::string& text() const { return text_; }

  // A member as text: a string's content, any other value's JSON text, "" when missing.
  std::string Text(std::string_view key) const;
  // Integers are kept as 32-bit signed values; a text holding a decimal number counts.
  int32_t Integer(std::string_view key) const;
  // "items" when it is an array, else null.
  const nlohmann::json* Items() const;
  // Hands the whole text over, for a caller that has no further use for the reply.
  std::string TakeText() && { return std::move(text_); }

 private:
  // A top-level member: its key and where its value stands in text_.
  struct Member {
    std::string key;
    size_t offset;
    size_t length;
  };
  std::string_view Raw(std::string_view key) const;

  std::string text_;
  std::vector<Member> members_;
  // List replies can run to megabytes, so only "items" is ever built as a tree, on demand.
  mutable std::optional<nlohmann::json> items_;
  std::string status_;
  std::string err_msg_;
};

}  // namespace corvane

#endif
