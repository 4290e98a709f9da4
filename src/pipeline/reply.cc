#include "pipeline/reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/bytes.h"

namespace corvane {

namespace {

// Checks a JSON text (RFC 8259, UTF-8) in one pass without building anything, and notes
// where the members of an object, or the elements of an array, stand.
class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : begin_(reinterpret_cast<const unsigned char*>(text.data())),
        p_(begin_),
        end_(begin_ + text.size()) {}

  // A \u0000 escape was read in a string.
  bool saw_nul() const { return saw_nul_; }

  // The text is one object: calls on_member(key, offset, length) for each member.
  template <class OnMember>
  bool WholeObject(OnMember&& on_member) {
    return Whole('{', '}', [&] {
      std::string key;
      if (!String(&key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      const unsigned char* value = p_;
      if (!Value(1)) return false;
      on_member(std::move(key), static_cast<size_t>(value - begin_),
                static_cast<size_t>(p_ - value));
      return true;
    });
  }

  // The text is one array: calls on_element(offset, length) for each element.
  template <class OnElement>
  bool WholeArray(OnElement&& on_element) {
    return Whole('[', ']', [&] {
      const unsigned char* value = p_;
      if (!Value(1)) return false;
      on_element(static_cast<size_t>(value - begin_), static_cast<size_t>(p_ - value));
      return true;
    });
  }

  // The content of the string at the start of text, unescaped; false when it is none.
  static bool Unquote(std::string_view text, std::string* out) {
    Scanner scanner(text);
    return scanner.String(out);
  }

 private:
  static constexpr int kMaxDepth = 512;

  // open, entries read by entry() and separated by commas, close, and nothing after.
  template <class Entry>
  bool Whole(unsigned char open, unsigned char close, Entry&& entry) {
    SkipSpace();
    if (!Take(open)) return false;
    SkipSpace();
    if (!Take(close)) {
      do {
        SkipSpace();
        if (!entry()) return false;
        SkipSpace();
      } while (Take(','));
      if (!Take(close)) return false;
    }
    SkipSpace();
    return p_ == end_;
  }

  bool Take(unsigned char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Value(int depth) {
    if (p_ == end_ || depth > kMaxDepth) return false;
    switch (*p_) {
      case '{':
        return Container('}', depth);
      case '[':
        return Container(']', depth);
      case '"':
        return String(nullptr);
      case 't':
        return Word("true");
      case 'f':
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number();
    }
  }

  bool Container(unsigned char close, int depth) {
    ++p_;
    SkipSpace();
    if (Take(close)) return true;
    do {
      SkipSpace();
      if (close == '}') {
        if (!String(nullptr)) return false;
        SkipSpace();
        if (!Take(':')) return false;
        SkipSpace();
      }
      if (!Value(depth + 1)) return false;
      SkipSpace();
    } while (Take(','));
    return Take(close);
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
    const unsigned char c = *p_++;
    char plain;
    switch (c) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        return UnicodeEscape(out);
      default:
        return false;
    }
    if (out) *out += plain;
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

}  // namespace

JsonObject::JsonObject(std::string text) : text_(std::move(text)) {
  // A byte-order mark is no part of the text (some servers put one in front).
  if (text_.starts_with("\xEF\xBB\xBF")) text_.erase(0, 3);
  members_.reserve(8);  // replies have a handful of top-level members
  Scanner scanner(text_);
  readable_ = scanner.WholeObject([&](std::string key, size_t offset, size_t length) {
    members_.push_back({std::move(key), offset, length});
  });
  holds_nul_ = readable_ && scanner.saw_nul();
  if (!readable_) members_.clear();
}

std::string_view JsonObject::Raw(std::string_view key) const {
  // The last of repeated keys counts, as in a parsed object.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return std::string_view(text_).substr(it->offset, it->length);
  }
  return {};
}

std::string JsonObject::Text(std::string_view key) const {
  const std::string_view raw = Raw(key);
  std::string text;
  if (raw.starts_with('"') && Scanner::Unquote(raw, &text)) return text;
  return std::string(raw);
}

std::vector<std::string_view> JsonObject::Elements(std::string_view key) const {
  const std::string_view raw = Raw(key);
  std::vector<std::string_view> elements;
  if (!raw.starts_with('[')) return elements;
  Scanner(raw).WholeArray(
      [&](size_t offset, size_t length) { elements.push_back(raw.substr(offset, length)); });
  return elements;
}

Reply::Reply(std::string body) : JsonObject(std::move(body)) {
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

template <class Number>
bool ParseWhole(std::string_view text, Number* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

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
    return Scanner::Unquote(raw, &text) && ParseWhole(std::string_view(text), &value) ? value : 0;
  }
  if (raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9')) return NumberToInt32(raw);
  return 0;
}

}  // namespace corvane
