/*
 * Appends JSON piece by piece to one string, building no tree and checking no nesting. Values and
 * opening brackets pass through Key, which writes the comma and the optional name; needs_comma_
 * carries from call to call whether a value has just ended. Callers must pair each Begin with its
 * End themselves.
 */
#include "pipeline/json_text.h"

namespace corvane {

void AppendJsonStringBody(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain_from = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the run of plain bytes before this one: for a, b, newline, c, "ab" goes out at i = 2
    // and the append after the loop writes "c".
    out.append(value, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(value, plain_from, value.size() - plain_from);
}

void JsonText::Key(std::string_view key) {
  if (needs_comma_) text_ += ',';
  // An empty key marks an array element or the outermost value. Other keys go in unescaped, so
  // they must hold no quote, backslash or control character.
  if (!key.empty()) {
    text_ += '"';
    text_ += key;
    text_ += "\":";
  }
}

JsonText& JsonText::Open(std::string_view key, char bracket) {
  Key(key);
  text_ += bracket;
  needs_comma_ = false;
  return *this;
}

JsonText& JsonText::Close(char bracket) {
  text_ += bracket;
  // A closed container is itself a finished value, so a sibling after it needs a comma.
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::BeginObject(std::string_view key) { return Open(key, '{'); }
JsonText& JsonText::EndObject() { return Close('}'); }
JsonText& JsonText::BeginArray(std::string_view key) { return Open(key, '['); }
JsonText& JsonText::EndArray() { return Close(']'); }

JsonText& JsonText::String(std::string_view key, std::string_view value) {
  Key(key);
  text_ += '"';
  AppendJsonStringBody(text_, value);
  text_ += '"';
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::Null(std::string_view key) {
  Key(key);
  text_ += "null";
  needs_comma_ = true;
  return *this;
}

}  // namespace corvane
