// The diagnostic log: one line per export call (level calls), and the messages and replies
// of its exchanges (level debug), with every secret, and personal data unless the settings
// keep it, written as "***"; a header line says what the process runs with. Writing it never
// fails a call: a log that cannot be written is skipped, and the first call that met that
// since the log was configured says so in its outcome's detail.
#ifndef CORVANE_DIAG_LOG_H
#define CORVANE_DIAG_LOG_H

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/log_settings.h"
#include "pipeline/kind.h"

namespace corvane {

// One field of the header line, name and value.
using LogField = std::pair<std::string, std::string>;

// Replaces the settings in force. kOff or an empty file: nothing is written, and the hooks
// below cost a flag test. max_kb 0: no size cap. header: the fields of the line the log
// starts with, from the first line written after this on and at the top of each file the
// cap starts; none: no such line.
void ConfigureLog(const LogSettings& settings, std::vector<LogField> header = {}) noexcept;

// --- The export call running on this thread ------------------------------------------
// The boundary opens and ends each call; RunExchange reports each exchange in between.
// None of these throws; a call opened inside another belongs to the outer one.

void BeginTracedCall(std::string_view export_name) noexcept;
// Before an exchange goes out: its operation, the URL it goes to (only host and port are
// written) and the message text. app_id, token and key: the exchange's credentials; the
// token and key of a session are secrets wherever they show up.
void TraceSent(std::string_view api, std::string_view url, std::string_view message_text,
               std::string_view app_id, std::string_view token, std::string_view key) noexcept;
// A password the running call was handed (its loginData): masked wherever it shows up, in
// this call and the later ones.
void TraceGivenPassword(std::string_view password) noexcept;
// After it: the reply's text (null when no answer came) and its outcome.
void TraceReply(std::string_view api, const std::string* reply_text, Kind kind,
                std::string_view code) noexcept;
// A line of its own, before the call's line, about something the call took in its stride
// that support may want to see (what a crash left in the journal): "key=value" fields,
// each value written as one word.
void TraceNote(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) noexcept;
// Writes the call's line with the outcome it ends with. Returns what the call's detail has
// to add ("the diagnostic log ... cannot be written"), or nothing.
std::string EndTracedCall(Kind kind, std::string_view code) noexcept;

// --- Masking, exposed for tests ------------------------------------------------------
// A value the log must not show, wherever it turns up.
struct MaskedValue {
  std::string text;
  bool password = false;  // masked however short it is; other values from 6 bytes
  bool lasting = false;   // masked in the calls that come later, too
};

struct Masking {
  // The operation the text belongs to: what its "code" is (see KeyPrivacy).
  std::string_view api;
  // Personal data written as it is ("[log] personal = keep").
  bool keep_personal = false;
  // Values masked inside every string and number of the text, whatever its key.
  std::span<const MaskedValue> known;
};

// text (JSON) in compact form with the value of every secret key, and of every personal one
// unless they are kept, at any depth, written as "***" (keys matched whatever their case),
// and each known value inside any other string written as "***". False for a text that is
// not JSON, and for one the library's reader refuses (a number past the largest double, a
// lone surrogate half): what the library would not read, the log does not show either.
// The values it masked by key go to *met, and the top-level "tradeNo" string to *trade_no,
// when those are given.
bool MaskJson(std::string_view text, const Masking& masking, std::string* out,
              std::vector<MaskedValue>* met = nullptr, std::string* trade_no = nullptr);

}  // namespace corvane

#endif
