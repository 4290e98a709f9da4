// One line of a till script:  ExportName param=value ... [=> result=1 outText~=part ...]
// or  set name=value ...  to define ${name} for later lines.
#ifndef CORVANE_TILL_SCRIPT_H
#define CORVANE_TILL_SCRIPT_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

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
  std::string name;  // "result" or an output buffer's name
  Kind kind;
  Value value;
};

struct Line {
  int number = 0;
  std::string command;  // an export's name or "set"; empty for a blank or comment line
  std::vector<Arg> args;
  std::vector<Expectation> expectations;
};

// Syntax only; whether the names fit an export is checked by CheckLine.
bool ParseLine(std::string_view text, Line* line, std::string* error);

// Names and parameters against the export table.
bool CheckLine(const Line& line, std::string* error);

using Variables = std::map<std::string, std::string, std::less<>>;

// Fails, naming the reference, when a ${name} has no value yet.
bool Resolve(const Value& value, const Variables& vars, std::string* text, std::string* error);

// For printing a line back: name="value" with the quoting the parser reads.
std::string Quote(std::string_view text);

}  // namespace till

#endif
