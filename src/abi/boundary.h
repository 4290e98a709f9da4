// The exported boundary: texts arrive and leave in the host's ANSI code page, results
// are 1 or 0, and nothing escapes as an exception.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_BOUNDARY_H
#define CORVANE_CUSTOMPLATFORMTODLL_BOUNDARY_H

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "corvane.h"
#include "pipeline/kind.h"

namespace corvane {

// A caller's text as UTF-8; a null pointer reads as the empty text.
std::string InText(CorvaneIn text);
// The caller's texts in order, each read by InText.
std::vector<std::string> InTexts(std::initializer_list<CorvaneIn> texts);
// Copies a UTF-8 text into the caller's buffer in ANSI, with its NUL. Skips null buffers.
// Under an output limit the copy waits for the end of the call (see OutputScope).
void OutText(CorvaneOut buffer, std::string_view utf8);

// The mark that ends a text cut to its buffer: ASCII, so the same bytes in every code page.
inline constexpr std::string_view kCutMark = "...";

// The buffer a text of the library's own must fit (corvane.h's CORVANE_*_SIZE), and where a
// longer one is cut: the cut is made in ANSI, after the conversion, so a double-byte
// character is never split, and it ends in kCutMark.
struct OutBound {
  enum class Cut {
    kCharacter,  // after the last character that fits
    kLine,       // after the last whole line that fits, kCutMark then on a line of its own
                 // (by character when not even the first line fits)
  };
  size_t size = 0;  // bytes, NUL included; 0: no bound, the text is copied whole
  Cut cut = Cut::kCharacter;
};
inline constexpr OutBound kKindBound{CORVANE_KIND_SIZE};
inline constexpr OutBound kCodeBound{CORVANE_CODE_SIZE};
inline constexpr OutBound kDetailBound{CORVANE_DETAIL_SIZE};
inline constexpr OutBound kVerdictBound{CORVANE_VERDICT_SIZE};
inline constexpr OutBound kVersionBound{CORVANE_VERSION_SIZE};
inline constexpr OutBound kOwnTextBound{CORVANE_TEXT_SIZE};
inline constexpr OutBound kLinesBound{CORVANE_LINES_SIZE, OutBound::Cut::kLine};

// OutText, never more than bound.size bytes with the NUL.
void OutText(CorvaneOut buffer, std::string_view utf8, OutBound bound);

// The most bytes, NUL included, that any one output buffer receives; 0: no limit.
void SetOutputLimit(uint32_t bytes);
uint32_t OutputLimit();

// What one export writes. Without a limit each text goes straight into its buffer; under a
// limit the texts wait, and the call's end writes all of them, or none when one would not
// fit: the call then fails with kOutputTooLarge in error_out, when that fits.
class OutputScope {
 public:
  explicit OutputScope(CorvaneOut error_out);
  ~OutputScope();
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;
  // The call's result once its outputs are written.
  bool Finish(bool succeeded);

 private:
  CorvaneOut error_out_;
};

inline constexpr std::string_view kOutputTooLarge = "结果超出缓冲区";

// What GetLastOutcome reports of the last call on this thread. Each export starts as ok
// with no code; what its body notes last stands, unless the boundary itself fails the call
// (an exception, the output limit).
struct LastOutcome {
  bool any = false;  // an export has run on this thread
  Kind kind = Kind::kOk;
  std::string code;
  std::string detail;
};
void NoteOutcome(Kind kind, std::string code, std::string detail);
const LastOutcome& LastCallOutcome();

// Held by every export for its whole run: the two clients are shared, so calls that
// overlap (a host's timer thread beside its cashier's) run one after the other.
std::mutex& ExportLock();

// Runs an export's body under the export lock; an exception (out of memory, say) ends the
// call with 0 and writes nothing that was waiting. error_out: the buffer that receives the
// export's error text.
void StartCallOutcome();
// An exception ended the running call.
// An exception ended the running call; sent: a request may have gone out before it.
void NoteAbandonedCall(bool sent = false) noexcept;

// Why the library did not start (its settings file was refused); empty when it did. The
// first call loads the library; under the export lock.
const std::string& StartRefusal();
// When the library did not start, fails the running call with why: outcome invalid
// "settings", the text in error_out.
bool RefusedToStart(CorvaneOut error_out);

// The running export for the diagnostic log, for as long as it lives: at its end the call's
// line is written with the outcome LastCallOutcome() then holds, and a log that could not be
// written is noted in that outcome's detail. The library's start-up (the settings read, the
// log set up) comes first, so that a process's first call is in the log too; start false
// only for the exports that work without it.
class TracedCall {
 public:
  explicit TracedCall(std::string_view export_name, bool start = true) noexcept;
  ~TracedCall();
  TracedCall(const TracedCall&) = delete;
  TracedCall& operator=(const TracedCall&) = delete;
};

// name: the export's, for the diagnostic log; needs_start: false only for the exports that
// work whatever the settings file says, and without reading it (they are logged once another
// call has started the library).
template <class Body>
CorvaneBool Guarded(std::string_view name, CorvaneOut error_out, Body&& body,
                    bool needs_start = true) noexcept {
  const TracedCall traced(name, needs_start);
  try {
    const std::lock_guard lock(ExportLock());
    StartCallOutcome();
    OutputScope outputs(error_out);
    const bool succeeded = !(needs_start && RefusedToStart(error_out)) && body();
    return outputs.Finish(succeeded) ? 1 : 0;
  } catch (...) {
    NoteAbandonedCall();
    return 0;
  }
}

}  // namespace corvane

#endif
