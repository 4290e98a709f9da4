// The exported boundary: texts arrive and leave in the host's ANSI code page, results
// are 1 or 0, and nothing escapes as an exception.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_BOUNDARY_H
#define CORVANE_CUSTOMPLATFORMTODLL_BOUNDARY_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "corvane.h"

namespace corvane {

// A caller's text as UTF-8; a null pointer reads as the empty text.
std::string InText(CorvaneIn text);
// The caller's texts in order, each read by InText.
std::vector<std::string> InTexts(std::initializer_list<CorvaneIn> texts);
// Copies a UTF-8 text into the caller's buffer in ANSI, with its NUL. Skips null buffers.
void OutText(CorvaneOut buffer, std::string_view utf8);

// Runs an export's body; an exception (out of memory, say) ends the call with 0.
template <class Body>
CorvaneBool Guarded(Body&& body) noexcept {
  try {
    return body() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace corvane

#endif
