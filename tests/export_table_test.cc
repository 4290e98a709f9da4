// The export tables against the headers the callers compile with. Including export_calls.h
// already holds each corvane.h declaration's type to its table row; these read the headers'
// text for what types cannot show: the parameter names, and that nothing else is declared.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "abi/export_calls.h"
#include "aes.h"
#include "corvane.h"

namespace corvane {
namespace {

using table::Param;

static_assert(std::size(table::kExports) == 40);

#define AES_EXPORT(name, result, params)                         \
  static_assert(std::is_same_v<decltype(::name), result params>, \
                #name ": aes.h and aes/export_table.h disagree on its type");
#include "aes/export_table.h"
#undef AES_EXPORT

// A header as the compiler reads its declarations: no comments, no preprocessor lines, and
// every run of blanks one space.
std::string Declarations(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::stringstream all;
  all << file.rdbuf();
  const std::string text = all.str();
  std::string code;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2) + 1;
      code += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i) - 1;
    } else {
      code += text[i];
    }
  }
  std::string kept;
  std::istringstream lines(code);
  for (std::string line; std::getline(lines, line);) {
    if (line.find_first_not_of(" \t") != std::string::npos &&
        line[line.find_first_not_of(" \t")] == '#') {
      continue;
    }
    kept += line + ' ';
  }
  return std::regex_replace(kept, std::regex("\\s+"), " ");
}

// Takes every match of `pattern` out of *text, returning each whole match, in order.
std::vector<std::string> TakeAll(std::string* text, const std::string& pattern) {
  std::vector<std::string> taken;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text->begin(), text->end(), re), end; it != end; ++it) {
    taken.push_back(it->str());
  }
  *text = std::regex_replace(*text, re, "");
  return taken;
}

TEST(ExportTable, IsWhatCorvaneHeaderDeclaresAndAllItDeclares) {
  std::string header = Declarations(std::string(CORVANE_TEST_DATA) + "/../../include/corvane.h");
  const std::vector<std::string> declared =
      TakeAll(&header, "CORVANE_API CorvaneBool CORVANE_CALL \\w+\\([^)]*\\);");
  std::vector<std::string> listed;
  for (const table::Export& row : table::kExports) {
    std::string params;
    for (const Param& param : row.params) {
      params += std::string(params.empty() ? "" : ", ") +
                (param.number ? "unsigned int "
                 : param.out  ? "CorvaneOut "
                              : "CorvaneIn ") +
                std::string(param.name);
    }
    listed.push_back("CORVANE_API CorvaneBool CORVANE_CALL " + std::string(row.name) + "(" +
                     params + ");");
  }
  EXPECT_EQ(declared, listed);

  // Besides the exports only the three types they use, inside extern "C".
  EXPECT_EQ(TakeAll(&header, "typedef [^;]*;"),
            (std::vector<std::string>{"typedef int CorvaneBool;", "typedef const char* CorvaneIn;",
                                      "typedef char* CorvaneOut;"}));
  EXPECT_EQ(std::regex_replace(header, std::regex(" "), ""), "extern\"C\"{}");
}

TEST(ExportTable, IsWhatAesHeaderDeclaresAndAllItDeclares) {
  std::string header = Declarations(std::string(CORVANE_TEST_DATA) + "/../../src/aes/aes.h");
  const std::vector<std::string> declared = TakeAll(&header, "AES_API [^;]*;");
  const std::vector<std::string> listed = {
#define AES_EXPORT(name, result, params) "AES_API " #result " " #name #params ";",
#include "aes/export_table.h"
#undef AES_EXPORT
  };
  EXPECT_EQ(declared, listed);
  EXPECT_EQ(std::regex_replace(header, std::regex(" "), ""), "extern\"C\"{}");
}

// The integrator's reference lists every export once, with the table's inputs and outputs
// in their order: "| Name | in, in | out, out | ..." ("-" for none).
TEST(ExportTable, IsWhatTheIntegratorsReferenceLists) {
  std::ifstream file(std::string(CORVANE_TEST_DATA) + "/../../docs/integrating.md");
  ASSERT_TRUE(file);
  const std::regex row(R"(^\| (\w+) \| ([^|]*) \| ([^|]*) \|)");
  std::vector<std::string> documented;
  for (std::string line; std::getline(file, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row) && m[1] != "Export") {
      documented.push_back(m[1].str() + " | " + m[2].str() + " | " + m[3].str());
    }
  }
  std::vector<std::string> listed;
  for (const table::Export& row : table::kExports) {
    std::string in, out;
    for (const Param& param : row.params) {
      std::string& list = param.out ? out : in;
      list += (list.empty() ? "" : ", ") + std::string(param.name);
    }
    listed.push_back(std::string(row.name) + " | " + (in.empty() ? "-" : in) + " | " +
                     (out.empty() ? "-" : out));
  }
  EXPECT_EQ(documented, listed);
}

// A shape of every kind of parameter, in an order no export has, called through the table's
// caller: each pointer must arrive in its own place.
constexpr Param kMixed[] = {
    {"a", false}, {"b", true}, {"e", false, true}, {"c", true}, {"d", false}};
const void* seen[4];
unsigned int seen_number = 0;

CorvaneBool CORVANE_CALL Record(CorvaneIn a, CorvaneOut b, unsigned int e, CorvaneOut c,
                                CorvaneIn d) {
  seen[0] = a;
  seen[1] = b;
  seen_number = e;
  seen[2] = c;
  seen[3] = d;
  return 7;
}
static_assert(std::is_same_v<table::Shape<kMixed>::Function, decltype(Record)>);

TEST(ExportTable, CallsPassEveryArgumentInItsPlace) {
  char texts[4][2] = {"a", "b", "c", "d"};
  char number[] = "4096";
  char* args[] = {texts[0], texts[1], number, texts[2], texts[3]};
  EXPECT_EQ(table::Shape<kMixed>::Invoke(reinterpret_cast<table::Symbol>(&Record), args), 7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[i], texts[i]) << i;
  EXPECT_EQ(seen_number, 4096u);
}

}  // namespace
}  // namespace corvane
