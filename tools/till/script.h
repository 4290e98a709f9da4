// One line of a till script:  ExportName param=value ... [=> result=1 outText~=part ...]
// or  set name=value ...  to define ${name} for later lines.
#ifndef CORVANE_TILL_SCRIPT_H
#define CORVANE_TILL_SCRIPT_H

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exports.h"

namespace till {

// A value is literal text with ${name} references, resolved only when its line runs,
// so a line can use what the lines before it returned.
struct Piece {
  bool reference;
  std::string text;  // literal text, or the referenced name
};
using Value = std::vector<Piece>;

struct Arg {
  std::string name;
  Value value;
};

struct Expectation {
  enum class Kind { kEquals, kContains };
  static constexpr int kResult = -1;
  std::string name;  // "result" or an output buffer's name
  int param;         // the output's position among the export's parameters, or kResult
  Kind kind;
  Value value;
};

// A line as it runs: names already matched to the export and its parameters.
struct Line {
  int number = 0;
  const Export* call = nullptr;  // null for a set line
  std::vector<Arg> sets;         // a set line's names and values
  // A call's inputs by parameter position; empty for outputs and inputs not given.
  std::vector<std::optional<Value>> inputs;
  std::vector<Expectation> expectations;
};

// Every line of the text, each read once: blank and comment lines are left out. Returns
// false after writing one "source:line: why" row per bad line to *errors.
bool ParseScript(std::string_view text, std::string_view source, std::vector<Line>* lines,
                 std::string* errors);

using Variables = std::map<std::string, std::string, std::less<>>;

// Fails, naming the reference, when a ${name} has no value yet.
bool Resolve(const Value& value, const Variables& vars, std::string* text, std::string* error);

// For printing a line back: name="value" with the quoting the parser reads.
std::string Quote(std::string_view text);

}  // namespace till

#endif
