/*
 * Turns script text into runnable Lines in two stages for each row: ParseLine reads the syntax
 * into Words, then Bind checks the names against the export table and puts each input at its
 * parameter's position. A bad row adds one message and is left out while parsing goes on, so a
 * single run lists the bad rows of the whole script. References stay as names inside a Value until
 * Resolve looks them up among the variables of that moment.
 */
#include "script.h"

#include "exports.h"

namespace till {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A cursor over one row. It keeps only a view, so the row's text must outlive it, and i_ must
// never pass the end, because substr throws there.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  void SkipSpace() {
    while (i_ < s_.size() && IsSpace(s_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  // '#' where a word would start ends the line: whole-line and trailing comments alike.
  bool AtComment() const { return !AtEnd() && s_[i_] == '#'; }
  // The blank or end after the arrow is required: "=>result=1" is no arrow and ends up as a
  // missing name.
  bool AtArrow() const {
    return s_.substr(i_, 2) == "=>" && (i_ + 2 >= s_.size() || IsSpace(s_[i_ + 2]));
  }
  // Only valid right after AtArrow returned true, which guarantees the two characters.
  void SkipArrow() { i_ += 2; }

  // Empty when no name character is next; the callers treat that as a syntax error.
  std::string Name() {
    size_t start = i_;
    while (i_ < s_.size() && IsNameChar(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }

  // Moves only on a match, so a caller can try one token and then another from the same place.
  bool Eat(std::string_view token) {
    if (s_.substr(i_, token.size()) != token) return false;
    i_ += token.size();
    return true;
  }

  // Up to the next blank outside double quotes. Inside quotes \" \\ and \$ stand for themselves.
  bool ReadValue(Value* value, std::string* error) {
    bool quoted = false;
    std::string literal;
    // Empty literals are dropped, so name="" yields a Value without pieces. That still counts as
    // given and resolves to empty text, unlike an input left out.
    auto flush = [&] {
      if (!literal.empty()) value->push_back({false, std::move(literal)});
      literal.clear();
    };
    while (i_ < s_.size() && (quoted || !IsSpace(s_[i_]))) {
      char c = s_[i_];
      // Quotes may open and close inside a value and are not kept. For example, no-${unique}"x y"
      // becomes the literal "no-", a reference to unique and the literal "x y".
      if (c == '"') {
        quoted = !quoted;
        ++i_;
      } else if (quoted && c == '\\' && i_ + 1 < s_.size() &&
                 (s_[i_ + 1] == '"' || s_[i_ + 1] == '\\' || s_[i_ + 1] == '$')) {
        literal += s_[i_ + 1];
        i_ += 2;
      } else if (c == '$' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
        // The name runs to the first closing brace whatever lies between, inside quotes or out;
        // only \$ within quotes keeps ${ literal.
        size_t close = s_.find('}', i_ + 2);
        if (close == std::string_view::npos) {
          *error = "unclosed ${";
          return false;
        }
        flush();
        value->push_back({true, std::string(s_.substr(i_ + 2, close - i_ - 2))});
        i_ = close + 1;
      } else {
        literal += c;
        ++i_;
      }
    }
    if (quoted) {
      *error = "unclosed quote";
      return false;
    }
    flush();
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// A line as written, before its names are matched to an export.
struct Words {
  std::string command;  // an export's name or "set"; empty for a blank or comment line
  std::vector<Arg> args;
  std::vector<Expectation> expectations;
};

// Syntax only; Bind matches the names.
bool ParseLine(std::string_view text, Words* words, std::string* error) {
  Parser p(text);
  p.SkipSpace();
  if (p.AtEnd() || p.AtComment()) return true;
  words->command = p.Name();
  if (words->command.empty()) {
    *error = "a line starts with an export's name";
    return false;
  }
  bool expecting = false;
  for (;;) {
    p.SkipSpace();
    // Checked only between words, so the '#' in a=b#c belongs to the value.
    if (p.AtEnd() || p.AtComment()) return true;
    if (p.AtArrow()) {
      if (expecting) {
        *error = "second =>";
        return false;
      }
      expecting = true;
      p.SkipArrow();
      continue;
    }
    std::string name = p.Name();
    if (name.empty()) {
      *error = "expected name=value";
      return false;
    }
    Value value;
    if (expecting) {
      Expectation::Kind kind;
      if (p.Eat("~=")) {
        kind = Expectation::Kind::kContains;
      } else if (p.Eat("=")) {
        kind = Expectation::Kind::kEquals;
      } else {
        *error = "expected " + name + "=value or " + name + "~=value after =>";
        return false;
      }
      if (!p.ReadValue(&value, error)) return false;
      // The position is kResult until Bind looks the name up; for "result" it stays that way.
      words->expectations.push_back(
          {std::move(name), Expectation::kResult, kind, std::move(value)});
    } else {
      if (!p.Eat("=")) {
        *error = "expected " + name + "=value";
        return false;
      }
      if (!p.ReadValue(&value, error)) return false;
      words->args.push_back({std::move(name), std::move(value)});
    }
  }
}

// Names and parameters against the export table; a call's values go to their positions.
bool Bind(Words words, Line* line, std::string* error) {
  if (words.command == "set") {
    if (!words.expectations.empty()) {
      *error = "set takes no expectations";
      return false;
    }
    line->sets = std::move(words.args);
    return true;
  }
  const Export* e = FindExport(words.command);
  if (e == nullptr) {
    *error = "no export named " + words.command;
    return false;
  }
  line->call = e;
  // Every position starts out empty, which is how the duplicate check below knows a first value
  // from a second, and how the session finds the inputs to pass as null.
  line->inputs.resize(e->params.size());
  for (Arg& a : words.args) {
    const int param = FindParam(*e, a.name);
    if (param < 0) {
      *error = words.command + " has no parameter " + a.name;
      return false;
    }
    if (e->params[param].out) {
      *error = a.name + " is an output of " + words.command + "; the till supplies its buffer";
      return false;
    }
    if (line->inputs[param].has_value()) {
      *error = a.name + " given twice";
      return false;
    }
    line->inputs[param] = std::move(a.value);
  }
  for (Expectation& x : words.expectations) {
    if (x.name != "result") {
      x.param = FindParam(*e, x.name);
      if (x.param < 0 || !e->params[x.param].out) {
        *error = words.command + " has no output " + x.name;
        return false;
      }
    }
    line->expectations.push_back(std::move(x));
  }
  return true;
}

}  // namespace

bool ParseScript(std::string_view text, std::string_view source, std::vector<Line>* lines,
                 std::string* errors) {
  bool good = true;
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view row = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    Words words;
    Line line;
    // Counted before blank and comment rows are skipped, so the number in a message matches the
    // row in the source.
    line.number = ++number;
    std::string error;
    const bool parsed = ParseLine(row, &words, &error);
    if (parsed && words.command.empty()) continue;  // blank or comment
    if (!parsed || !Bind(std::move(words), &line, &error)) {
      *errors += std::string(source) + ":" + std::to_string(number) + ": " + error + "\n";
      good = false;
      continue;
    }
    lines->push_back(std::move(line));
  }
  return good;
}

bool Resolve(const Value& value, const Variables& vars, std::string* text, std::string* error) {
  // On failure the text holds whatever was joined before the missing reference, so callers must
  // not use it.
  text->clear();
  for (const Piece& piece : value) {
    if (!piece.reference) {
      *text += piece.text;
      continue;
    }
    auto it = vars.find(piece.text);
    if (it == vars.end()) {
      *error = "${" + piece.text + "} has no value yet";
      return false;
    }
    *text += it->second;
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Escapes just the three characters ReadValue unescapes, so a"b prints as "a\"b", and a
    // literal ${ is not read back as a reference.
    if (c == '"' || c == '\\' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace till
