/*
 * Converts texts between the host's ANSI code page and UTF-8, and handles null pointers in both
 * directions, so that the exports work with UTF-8 strings alone.
 */
#include "CustomPlatformToDll/boundary.h"

#include "port/port.h"

namespace corvane {

std::string InText(CorvaneIn text) { return text ? port::AnsiToUtf8(text) : std::string(); }

std::vector<std::string> InTexts(std::initializer_list<CorvaneIn> texts) {
  std::vector<std::string> result;
  result.reserve(texts.size() + 2);  // room for the custServiceID and extendParams to come
  for (CorvaneIn text : texts) result.push_back(InText(text));
  return result;
}

void OutText(CorvaneOut buffer, std::string_view utf8) {
  if (buffer == nullptr) return;
  port::Utf8ToAnsiInto(utf8, buffer);
}

}  // namespace corvane
