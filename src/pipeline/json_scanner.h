// The library's one JSON reader: checks a text (RFC 8259, UTF-8) in one pass without
// building anything, and tells a visitor what it passes. The reply reads its members
// through it; the diagnostic log copies and masks through it.
#ifndef CORVANE_PIPELINE_JSON_SCANNER_H
#define CORVANE_PIPELINE_JSON_SCANNER_H

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/bytes.h"

namespace corvane {

// What the scanner tells; a visitor derives from this and hides the hooks it needs. Depth
// is that of the container a member or an element is in: 0 for the outermost one.
struct JsonVisitor {
  // Each token as it stands, in the order of the text, the space between them left out:
  // brackets, ',' and ':', strings (keys too), numbers, true, false and null.
  void Token(std::string_view /*raw*/) {}
  // A member's key has been read, as it stands (Unquote gives its text); its value follows.
  void MemberStart(int /*depth*/, std::string_view /*raw_key*/) {}
  // The member's value, as it stands, has been read.
  void Member(int /*depth*/, std::string_view /*raw_key*/, std::string_view /*raw_value*/) {}
  // An array's element, as it stands, has been read.
  void Element(int /*depth*/, std::string_view /*raw*/) {}
};

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  // The text is one JSON value, space around it allowed, and nothing else; when open is
  // given ('{' or '['), a value of that kind. The visitor hears of it as far as it is read.
  template <class Visitor>
  bool Whole(Visitor& visitor, char open = 0) {
    SkipSpace();
    if (open != 0 && (p_ == end_ || *p_ != static_cast<unsigned char>(open))) return false;
    if (!Value(visitor, 0)) return false;
    SkipSpace();
    return p_ == end_;
  }

  // A \u0000 escape was read in a string.
  bool saw_nul() const { return saw_nul_; }

  // The content of the string at the start of text, unescaped; false when it is none.
  static bool Unquote(std::string_view text, std::string* out) {
    JsonScanner scanner(text);
    return scanner.String(out);
  }

 private:
  static constexpr int kMaxDepth = 512;

  std::string_view Since(const unsigned char* start) const {
    return {reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start)};
  }

  bool Take(unsigned char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // depth: that of a container's members or elements, should the value be one.
  template <class Visitor>
  bool Value(Visitor& visitor, int depth) {
    if (p_ == end_ || depth > kMaxDepth) return false;
    const unsigned char* start = p_;
    bool ok;
    switch (*p_) {
      case '{':
      case '[':
        return Container(visitor, depth);
      case '"':
        ok = String(nullptr);
        break;
      case 't':
        ok = Word("true");
        break;
      case 'f':
        ok = Word("false");
        break;
      case 'n':
        ok = Word("null");
        break;
      default:
        ok = Number();
    }
    if (ok) visitor.Token(Since(start));
    return ok;
  }

  // An object or an array, its members or elements at depth.
  template <class Visitor>
  bool Container(Visitor& visitor, int depth) {
    const unsigned char open = *p_;
    const unsigned char close = open == '{' ? '}' : ']';
    Token(visitor);
    SkipSpace();
    if (p_ != end_ && *p_ == close) return Token(visitor);
    for (;;) {
      SkipSpace();
      if (open == '{') {
        const unsigned char* key_start = p_;
        if (!String(nullptr)) return false;
        const std::string_view raw_key = Since(key_start);
        visitor.Token(raw_key);
        SkipSpace();
        if (p_ == end_ || *p_ != ':') return false;
        Token(visitor);
        SkipSpace();
        visitor.MemberStart(depth, raw_key);
        const unsigned char* value = p_;
        if (!Value(visitor, depth + 1)) return false;
        visitor.Member(depth, raw_key, Since(value));
      } else {
        const unsigned char* value = p_;
        if (!Value(visitor, depth + 1)) return false;
        visitor.Element(depth, Since(value));
      }
      SkipSpace();
      if (p_ == end_) return false;
      if (*p_ == close) return Token(visitor);
      if (*p_ != ',') return false;
      Token(visitor);
    }
  }

  // The one-byte token at p_, handed to the visitor and passed.
  template <class Visitor>
  bool Token(Visitor& visitor) {
    visitor.Token(std::string_view(reinterpret_cast<const char*>(p_), 1));
    ++p_;
    return true;
  }

  bool Word(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool Digits() {
    const unsigned char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }

  bool Number() {
    const unsigned char* start = p_;
    Take('-');
    if (Take('0')) {
      if (p_ != end_ && *p_ >= '0' && *p_ <= '9') return false;
    } else if (!Digits()) {
      return false;
    }
    const bool long_whole = p_ - start > kDoubleMaxDigits;
    if (Take('.') && !Digits()) return false;
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    // Only a long whole part or an exponent can take a number past the largest double.
    return !(long_whole || exponent) || !OverflowsDouble(start, p_);
  }

  // A number no double can hold is refused, as common JSON parsers refuse it: a reply handed
  // on whole must be readable by the host's parser too. Underflow is no fault.
  static constexpr ptrdiff_t kDoubleMaxDigits = 308;

  static bool OverflowsDouble(const unsigned char* begin, const unsigned char* end) {
    double value = 0;
    const char* first = reinterpret_cast<const char*>(begin);
    const auto [stop, error] = std::from_chars(first, reinterpret_cast<const char*>(end), value);
    return error == std::errc::result_out_of_range && DecimalMagnitude(begin, end) > 0;
  }

  // Roughly log10 of a nonzero number: enough to tell an overflow from an underflow.
  static int64_t DecimalMagnitude(const unsigned char* p, const unsigned char* end) {
    if (p != end && *p == '-') ++p;
    while (p != end && *p == '0') ++p;
    int64_t magnitude = -1;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) ++magnitude;
    if (magnitude < 0 && p != end && *p == '.') {
      for (++p; p != end && *p == '0'; ++p) --magnitude;
    }
    while (p != end && *p != 'e' && *p != 'E') ++p;
    if (p == end) return magnitude;
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t power = 0;
    for (; p != end; ++p) power = std::min<int64_t>(power * 10 + (*p - '0'), int64_t{1} << 40);
    return negative ? magnitude - power : magnitude + power;
  }

  bool Hex4(uint32_t* value) {
    if (end_ - p_ < 4) return false;
    *value = 0;
    for (int i = 0; i < 4; ++i, ++p_) {
      const int digit = HexDigitValue(static_cast<char>(*p_));
      if (digit < 0) return false;
      *value = *value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  }

  // A \u escape, with the second half of a surrogate pair; lone halves are no text.
  bool UnicodeEscape(std::string* out) {
    uint32_t code;
    if (!Hex4(&code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code == 0) saw_nul_ = true;
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t low;
      if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) AppendUtf8(code, out);
    return true;
  }

  bool Escape(std::string* out) {
    if (p_ == end_) return false;
    static constexpr std::string_view kEscapes = "\"\\/bfnrt";
    static constexpr std::string_view kPlain = "\"\\/\b\f\n\r\t";
    const char e = static_cast<char>(*p_++);
    if (e == 'u') return UnicodeEscape(out);
    const size_t which = kEscapes.find(e);
    if (which == std::string_view::npos) return false;
    if (out) *out += kPlain[which];
    return true;
  }

  bool String(std::string* out) {
    if (!Take('"')) return false;
    for (;;) {
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!Escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        bool ok;
        const size_t step = Utf8Step(p_, static_cast<size_t>(end_ - p_), &ok);
        if (!ok) return false;
        if (out) out->append(reinterpret_cast<const char*>(p_), step);
        p_ += step;
      }
    }
  }

  const unsigned char* const begin_;
  const unsigned char* p_;
  const unsigned char* const end_;
  bool saw_nul_ = false;
};

}  // namespace corvane

#endif  // CORVANE_PIPELINE_JSON_SCANNER_H
