// The diagnostic log: one line per export call (level calls), and the messages and replies
// of its exchanges (level debug), with every secret written as "***". Writing it never
// fails a call: a log that cannot be written is skipped, and the first call that met that
// since the log was configured says so in its outcome's detail.
#ifndef CORVANE_DIAG_LOG_H
#define CORVANE_DIAG_LOG_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diag/log_settings.h"
#include "pipeline/kind.h"

namespace corvane {

// Replaces the settings in force. kOff or an empty file: nothing is written, and the hooks
// below cost a flag test. max_kb 0: no size cap.
void ConfigureLog(const LogSettings& settings) noexcept;

// --- The export call running on this thread ------------------------------------------
// The boundary opens and ends each call; RunExchange reports each exchange in between.
// None of these throws; a call opened inside another belongs to the outer one.

void BeginTracedCall(std::string_view export_name) noexcept;
// Before an exchange goes out: its operation, the URL it goes to (only host and port are
// written) and the message text. app_id, token and key: the exchange's credentials; the
// token and key of a session are secrets wherever they show up.
void TraceSent(std::string_view api, std::string_view url, std::string_view message_text,
               std::string_view app_id, std::string_view token, std::string_view key) noexcept;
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
// text (JSON) in compact form with the value of every secret key, at any depth, written
// as "***" (login: the text belongs to a login operation, where "code" is secret too).
// False for a text that is not JSON, and for one the library's reader refuses (a number
// past the largest double, a lone surrogate half): what the library would not read, the
// log does not show either. The contents of the secret strings go to *secrets,
// and the top-level "tradeNo" string to *trade_no, when those are given.
bool MaskJson(std::string_view text, bool login, std::string* out,
              std::vector<std::string>* secrets = nullptr, std::string* trade_no = nullptr);

}  // namespace corvane

#endif
