// Writes JSON text by hand, for message texts and the two hand-built request texts.
// Keys are fixed ASCII words; values follow the value rule (see AppendJsonStringBody).
#ifndef CORVANE_PIPELINE_JSON_TEXT_H
#define CORVANE_PIPELINE_JSON_TEXT_H

#include <string>
#include <string_view>

namespace corvane {

// The body of a JSON string (RFC 8259): '"' and '\' escaped, control characters below 32
// as \b \f \n \r \t or \u00XX; every other byte, UTF-8 sequences and '/' included, as is.
void AppendJsonStringBody(std::string& out, std::string_view value);

class JsonText {
 public:
  JsonText& BeginObject(std::string_view key = {});
  JsonText& EndObject();
  JsonText& BeginArray(std::string_view key = {});
  JsonText& EndArray();
  JsonText& String(std::string_view key, std::string_view value);
  JsonText& Null(std::string_view key);
  std::string Take() { return std::move(text_); }

 private:
  void Key(std::string_view key);
  JsonText& Open(std::string_view key, char bracket);
  JsonText& Close(char bracket);
  std::string text_;
  bool needs_comma_ = false;
};

}  // namespace corvane

#endif
