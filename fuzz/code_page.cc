// The code-page conversions never fail on any bytes, always give well-formed UTF-8, and in
// the C locale leave valid UTF-8 as it is. A GBK locale, where the machine has one, gets
// the same bytes too.
#include <locale.h>

#include "fuzz/fuzz.h"
#include "port/port.h"

namespace {

void Convert(std::string_view text, bool utf8_locale) {
  const std::string utf8 = corvane::port::AnsiToUtf8(text);
  FUZZ_CHECK(corvane::fuzz::IsUtf8(utf8));
  const std::string ansi = corvane::port::Utf8ToAnsi(text);
  if (utf8_locale) {
    FUZZ_CHECK(corvane::fuzz::IsUtf8(ansi));
    if (corvane::fuzz::IsUtf8(text)) {
      FUZZ_CHECK(ansi == text);
      FUZZ_CHECK(utf8 == text);
    }
  }
  FUZZ_CHECK(corvane::fuzz::IsUtf8(corvane::port::AnsiToUtf8(ansi)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Convert(text, /*utf8_locale=*/true);

  static const locale_t gbk = newlocale(LC_CTYPE_MASK, "zh_CN.GBK", static_cast<locale_t>(0));
  if (gbk != static_cast<locale_t>(0)) {
    const locale_t previous = uselocale(gbk);
    Convert(text, /*utf8_locale=*/false);
    uselocale(previous);
  }
  return 0;
}
