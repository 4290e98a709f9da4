#include "abi/boundary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "diag/log.h"
#include "port/port.h"

namespace corvane {

std::string InText(CorvaneIn text) { return text ? port::AnsiToUtf8(text) : std::string(); }

std::vector<std::string> InTexts(std::initializer_list<CorvaneIn> texts) {
  std::vector<std::string> result;
  for (CorvaneIn text : texts) result.push_back(InText(text));
  return result;
}

namespace {

std::atomic<uint32_t> output_limit{0};

thread_local LastOutcome last_outcome;

// The texts of the running call that wait for its end, in ANSI with their NUL.
struct Pending {
  bool active = false;
  uint32_t limit = 0;
  std::vector<std::pair<CorvaneOut, std::string>> texts;
};
thread_local Pending pending;

std::string AnsiWithNul(std::string_view utf8) {
  std::string ansi = port::Utf8ToAnsi(utf8);
  ansi.push_back('\0');
  return ansi;
}

// Cuts ansi to fit bound.size bytes with a NUL after it.
void Cut(std::string* ansi, OutBound bound) {
  if (bound.size == 0 || ansi->size() < bound.size) return;
  const size_t most = bound.size - 1;  // the NUL's byte aside
  if (bound.cut == OutBound::Cut::kLine && most > kCutMark.size() + 1) {
    // '\n' is no trail byte in any ANSI code page: a line's end is a character's end.
    const size_t end = ansi->rfind('\n', most - kCutMark.size() - 2);
    if (end != std::string::npos) {
      ansi->resize(end + 1);
      ansi->append(kCutMark).push_back('\n');
      return;
    }
  }
  ansi->resize(port::AnsiCutLength(*ansi, most - std::min(most, kCutMark.size())));
  ansi->append(kCutMark.substr(0, most - ansi->size()));
}

void Place(CorvaneOut buffer, std::string ansi_with_nul) {
  if (!pending.active) {
    std::memcpy(buffer, ansi_with_nul.data(), ansi_with_nul.size());
    return;
  }
  pending.texts.emplace_back(buffer, std::move(ansi_with_nul));
}

}  // namespace

void OutText(CorvaneOut buffer, std::string_view utf8) {
  if (buffer == nullptr) return;
  if (!pending.active) {
    port::Utf8ToAnsiInto(utf8, buffer);
    return;
  }
  Place(buffer, AnsiWithNul(utf8));
}

void OutText(CorvaneOut buffer, std::string_view utf8, OutBound bound) {
  if (buffer == nullptr) return;
  if (bound.size == 0) return OutText(buffer, utf8);
  std::string ansi = port::Utf8ToAnsi(utf8);
  Cut(&ansi, bound);
  ansi.push_back('\0');
  Place(buffer, std::move(ansi));
}

namespace {

// A code is what a program decides from, the same bytes in every code page: a service's
// "status" or payStatus beyond printable ASCII keeps one '?' per character.
std::string AsciiCode(std::string code) {
  if (std::all_of(code.begin(), code.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) {
    return code;
  }
  std::string ascii;
  for (const char c : code) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // the rest of a UTF-8 character
    ascii += byte >= 0x20 && byte < 0x7f ? c : '?';
  }
  return ascii;
}

}  // namespace

void NoteOutcome(Kind kind, std::string code, std::string detail) {
  last_outcome.kind = kind;
  last_outcome.code = AsciiCode(std::move(code));
  last_outcome.detail = std::move(detail);
}

const LastOutcome& LastCallOutcome() { return last_outcome; }

void StartCallOutcome() {
  last_outcome.any = true;
  NoteOutcome(Kind::kOk, {}, {});
}

void NoteAbandonedCall(bool sent) noexcept {
  // Assigning short literals into strings that may already hold their buffers: an
  // allocation failure here leaves the kind right and the texts as they were.
  last_outcome.any = true;
  last_outcome.kind = sent ? Kind::kUnknown : Kind::kInvalid;
  try {
    last_outcome.code = "memory";
    last_outcome.detail = sent ? "the call ran out of memory after a request may have gone out"
                               : "the call ran out of memory and was abandoned";
  } catch (...) {
  }
}

bool RefusedToStart(CorvaneOut error_out) {
  const std::string& refusal = StartRefusal();
  if (refusal.empty()) return false;
  NoteOutcome(Kind::kInvalid, "settings", refusal);
  OutText(error_out, refusal, kOwnTextBound);
  return true;
}

TracedCall::TracedCall(std::string_view export_name, bool start) noexcept {
  if (start) {
    try {
      const std::lock_guard lock(ExportLock());
      StartRefusal();  // loads the library when it is not yet
    } catch (...) {
      // Out of memory: the call's own start-up meets it again and says so.
    }
  }
  BeginTracedCall(export_name);
}

// Guarded declares its TracedCall outside the try block, so this runs after the catch has noted an
// abandoned call, and after the export lock is released.
TracedCall::~TracedCall() {
  const std::string note = EndTracedCall(last_outcome.kind, last_outcome.code);
  if (note.empty()) return;
  try {
    last_outcome.detail += last_outcome.detail.empty() ? note : "; " + note;
  } catch (...) {
  }
}

// A running call keeps the limit its OutputScope copied, so a new value applies from the next
// scope on.
void SetOutputLimit(uint32_t bytes) { output_limit = bytes; }

uint32_t OutputLimit() { return output_limit; }

std::mutex& ExportLock() {
  // Never destroyed: a host thread may still call in while the process exits.
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

OutputScope::OutputScope(CorvaneOut error_out) : error_out_(error_out) {
  // The limit a call starts under holds for all of it.
  pending.limit = output_limit;
  pending.active = pending.limit != 0;
  pending.texts.clear();
}

OutputScope::~OutputScope() {
  pending.active = false;
  pending.texts.clear();
}

bool OutputScope::Finish(bool succeeded) {
  if (!pending.active) return succeeded;
  // Sizes are checked before the first copy, so one oversized text holds back the rest. The NUL
  // counts: under a limit of 8, seven bytes of text fit and eight make 9 and fail.
  for (const auto& [buffer, text] : pending.texts) {
    if (text.size() <= pending.limit) continue;
    // The message is built from the call's own kind and code before NoteOutcome replaces them.
    NoteOutcome(Kind::kInvalid, "output-limit",
                "an output of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                    std::to_string(pending.limit) +
                    " bytes; nothing was written (the call's "
                    "own outcome was " +
                    std::string(KindWord(last_outcome.kind)) +
                    (last_outcome.code.empty() ? "" : " " + last_outcome.code) + ")");
    const std::string error = AnsiWithNul(kOutputTooLarge);
    if (error_out_ != nullptr && error.size() <= pending.limit) {
      std::memcpy(error_out_, error.data(), error.size());
    }
    return false;
  }
  // Failed calls get here too, since their error text is queued like other output.
  for (const auto& [buffer, text] : pending.texts) std::memcpy(buffer, text.data(), text.size());
  return succeeded;
}

}  // namespace corvane
