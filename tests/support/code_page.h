// The host code pages a test runs the exports under. On POSIX the ANSI side is the calling
// thread's LC_CTYPE locale, so one process tries them all: the C locale (UTF-8 to the
// library) and zh_CN.GBK (tools/bootstrap.sh makes it). On Windows it is the process's code
// page, which no thread can change: the runner's 936 (cmake/wine-run.sh.in).
#ifndef CORVANE_TESTS_SUPPORT_CODE_PAGE_H
#define CORVANE_TESTS_SUPPORT_CODE_PAGE_H

#include <cctype>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvane::test {

// How a test reads the bytes of a code page, on its own, without the port.
enum class Charset { kUtf8, kGbk, kOther };

struct HostCodePage {
  std::string name;  // a locale's name on POSIX, "cpNNN" on Windows
  Charset charset;
};

inline void PrintTo(const HostCodePage& page, std::ostream* out) { *out << page.name; }

// The code pages this platform's tests can run under.
std::vector<HostCodePage> TestCodePages();

// A test name for a (case, code page) parameter, as gtest takes it: "Case_zhCNGBK".
template <class ParamInfo>
std::string CaseAndCodePageName(const ParamInfo& info) {
  std::string page = std::get<1>(info.param).name;
  std::erase_if(page, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
  return std::get<0>(info.param).name + "_" + page;
}

// Makes page the calling thread's ANSI side for the scope; false when the machine lacks it.
class CodePageScope {
 public:
  explicit CodePageScope(const HostCodePage& page);
  ~CodePageScope();
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;
  explicit operator bool() const { return taken_; }

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  bool taken_ = false;
};

// Whether bytes is a whole sequence of characters of charset (always true for kOther): a
// text cut inside a character is not. Decoded by the tables' own rules: UTF-8 as RFC 3629
// has it, GBK as a lead 0x81..0xFE before a trail 0x40..0xFE other than 0x7F.
inline bool WholeCharacters(std::string_view bytes, Charset charset) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = at(i);
    if (b < 0x80 || charset == Charset::kOther) {
      ++i;
    } else if (charset == Charset::kGbk) {
      if (b == 0x80 || b == 0xFF || i + 1 >= bytes.size()) return false;
      const unsigned char trail = at(i + 1);
      if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return false;
      i += 2;
    } else {
      const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      if (n == 0 || b > 0xF4 || i + n > bytes.size()) return false;
      uint32_t code = b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return false;
        code = code << 6 | (at(i + k) & 0x3F);
      }
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      i += n;
    }
  }
  return true;
}

}  // namespace corvane::test

#endif
