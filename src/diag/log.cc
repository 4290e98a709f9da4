#include "diag/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "pipeline/json_scanner.h"
#include "pipeline/json_text.h"
#include "pipeline/secrets.h"
#include "pipeline/url.h"
#include "port/port.h"

namespace corvane {
namespace {

// --- Masking ---------------------------------------------------------------------------

// Shorter values would mask ordinary words and numbers; no key or token is that short. A
// password is masked whatever its length: a till's may be short.
constexpr size_t kShortest = 6;

bool Maskable(const MaskedValue& value) {
  return !value.text.empty() && (value.password || value.text.size() >= kShortest);
}

// Adds value to list unless it is there already; a call meets its token at every exchange.
void AddKnown(std::vector<MaskedValue>* list, MaskedValue value) {
  for (MaskedValue& held : *list) {
    if (held.text == value.text) {
      held.password = held.password || value.password;
      held.lasting = held.lasting || value.lasting;
      return;
    }
  }
  list->push_back(std::move(value));
}

// Each known value in text as ***.
void MaskKnown(std::span<const MaskedValue> known, std::string* text) {
  for (const MaskedValue& value : known) {
    if (!Maskable(value)) continue;
    for (size_t at = text->find(value.text); at != std::string::npos;
         at = text->find(value.text, at + kMasked.size())) {
      text->replace(at, value.text.size(), kMasked);
    }
  }
}

// Copies a JSON text compactly as the library's scanner reads it, and writes the value of
// each secret key (and personal one), at any depth, as "***". Keys are compared unescaped,
// so an escaped spelling hides nothing; known values are looked for in the unescaped
// contents of strings, for the same reason.
struct Masker : JsonVisitor {
  void Token(std::string_view raw) {
    const bool number = raw[0] == '-' || (raw[0] >= '0' && raw[0] <= '9');
    if (raw[0] == '"' && !masking->known.empty()) {
      AppendString(raw);
    } else if (number && HoldsKnown(raw)) {
      out->append("\"").append(kMasked).append("\"");  // a number that holds one
    } else {
      out->append(raw);  // brackets, ',' and ':', true, false, null
    }
  }
  void MemberStart(int /*depth*/, std::string_view /*raw_key*/) {
    value_starts.push_back(out->size());
  }
  void Member(int depth, std::string_view raw_key, std::string_view raw_value) {
    const size_t at = value_starts.back();
    value_starts.pop_back();
    std::string key;
    JsonScanner::Unquote(raw_key, &key);
    const bool is_string = raw_value.starts_with('"');
    const Privacy privacy = KeyPrivacy(key, masking->api);
    if (privacy == Privacy::kSecret || (privacy == Privacy::kPersonal && !masking->keep_personal)) {
      out->resize(at);
      out->append("\"").append(kMasked).append("\"");
      std::string content;
      if (met && is_string && JsonScanner::Unquote(raw_value, &content) && !content.empty()) {
        const SecretKey* secret = privacy == Privacy::kSecret ? FindSecretKey(key) : nullptr;
        // The login code ("code" in a login) is no entry of the list: it lasts until redeemed.
        AddKnown(met, {std::move(content), secret && secret->password,
                       privacy == Privacy::kSecret && (!secret || secret->lasting)});
      }
    } else if (depth == 0 && is_string && trade_no && key == "tradeNo") {
      trade_no->clear();
      JsonScanner::Unquote(raw_value, trade_no);
    }
  }

  bool HoldsKnown(std::string_view text) const {
    for (const MaskedValue& value : masking->known) {
      if (Maskable(value) && text.find(value.text) != std::string_view::npos) return true;
    }
    return false;
  }

  // A string with each known value inside it as ***, written again; as it stood when none is.
  void AppendString(std::string_view raw) {
    const bool escaped = raw.find('\\') != std::string_view::npos;
    std::string content;
    if (escaped ? !JsonScanner::Unquote(raw, &content) || !HoldsKnown(content)
                : !HoldsKnown(raw.substr(1, raw.size() - 2))) {
      out->append(raw);
      return;
    }
    if (!escaped) content.assign(raw.substr(1, raw.size() - 2));
    MaskKnown(masking->known, &content);
    out->push_back('"');
    AppendJsonStringBody(*out, content);
    out->push_back('"');
  }

  const Masking* masking = nullptr;
  std::string* out = nullptr;
  std::vector<MaskedValue>* met = nullptr;
  std::string* trade_no = nullptr;
  std::vector<size_t> value_starts;  // where each open member's value begins in *out
};

// --- The log file ------------------------------------------------------------------------

// The lasting values kept for the calls to come; the oldest go first past this.
constexpr size_t kMostLearned = 64;

// Never destroyed: a host thread may still call in while the process exits.
struct LogFile {
  std::mutex mutex;
  std::atomic<bool> enabled{false};
  std::atomic<bool> debug{false};
  std::atomic<bool> keep_personal{false};
  LogSettings settings;              // under mutex
  std::string header;                // under mutex: the header line's fields, written out
  bool header_due = false;           // under mutex: the next line written goes after it
  bool failure_noted = false;        // under mutex; once per ConfigureLog
  std::vector<MaskedValue> learned;  // under mutex: lasting values of the calls so far
};

LogFile& Log() {
  static LogFile* const log = new LogFile;
  return *log;
}

// A value as one word: bytes that would break the line or the key=value form as %XX.
std::string Word(std::string_view value) {
  if (value.empty()) return "-";
  std::string word;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '%' || c == ',' || c == '=') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      word += hex;
    } else {
      word += c;
    }
  }
  return word;
}

// "2026-12-26 03:04:05.678 thread=1234 "
std::string Stamp() {
  const port::LocalStamp now = port::LocalNowWithMs();
  const port::LocalTime& t = now.time;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d thread=%llu ", t.year,
                t.month, t.day, t.hour, t.minute, t.second, now.millisecond,
                static_cast<unsigned long long>(port::CurrentThreadId()));
  return stamp;
}

// Appends one line, moving a full file aside first, after the header line when one is due;
// false when it could not be written.
bool WriteLine(std::string_view line) {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  if (!log.enabled.load(std::memory_order_relaxed)) return true;
  const std::string& path = log.settings.file;
  const int64_t cap = int64_t{log.settings.max_kb} * 1024;
  if (cap > 0) {
    const int64_t size = port::FileSize(path);
    if (size > 0 && size + static_cast<int64_t>(line.size()) > cap &&
        port::RenameReplacing(path, path + ".1")) {
      // Each file says what wrote it, whichever part of the log reaches support.
      log.header_due = !log.header.empty();
    }
  }
  if (!log.header_due) return port::AppendToFile(path, line);
  const std::string lines = Stamp() + "library " + log.header + "\n" + std::string(line);
  const bool written = port::AppendToFile(path, lines);
  if (written) log.header_due = false;
  return written;
}

// The detail a call adds for a log it could not write, the first time since ConfigureLog.
std::string FailureNote() {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  if (log.failure_noted || !log.enabled.load(std::memory_order_relaxed)) return {};
  log.failure_noted = true;
  return "the diagnostic log " + log.settings.file + " cannot be written";
}

std::vector<MaskedValue> Learned() {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  return log.learned;
}

void Learn(const std::vector<MaskedValue>& values) {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  for (const MaskedValue& value : values) {
    if (value.lasting) AddKnown(&log.learned, value);
  }
  if (log.learned.size() > kMostLearned) {
    log.learned.erase(log.learned.begin(), log.learned.end() - kMostLearned);
  }
}

// --- The running call -------------------------------------------------------------------

struct Trace {
  int depth = 0;  // calls opened; only the outermost writes
  bool active = false;
  bool debug = false;
  bool keep_personal = false;
  bool write_failed = false;
  std::string export_name;
  std::chrono::steady_clock::time_point start;
  std::vector<std::pair<std::string, int>> sent;  // "api@host:port" and how many in a row
  std::vector<std::string> trade_nos;
  std::vector<MaskedValue> known;  // values written as *** wherever they appear
  std::string app_id;              // no secret, though a login sends it as its token
  std::string api;                 // the operation of the exchange under way
};
thread_local Trace trace;

// "2026-12-26 03:04:05.678 thread=1234 Export"
std::string LinePrefix() { return Stamp() + trace.export_name; }

void Write(const std::string& line) {
  if (!WriteLine(line)) trace.write_failed = true;
}

void AddToCall(MaskedValue value) {
  if (value.text.empty() || value.text == trace.app_id) return;
  AddKnown(&trace.known, std::move(value));
}

// The running call's text, masked; *met takes what it masked by key.
bool MaskForCall(std::string_view text, std::string* masked, std::string* trade_no = nullptr) {
  std::vector<MaskedValue> met;
  const bool json =
      MaskJson(text, Masking{trace.api, trace.keep_personal, trace.known}, masked, &met, trade_no);
  for (MaskedValue& value : met) AddToCall(std::move(value));
  return json;
}

// An outcome's code as a word: a service's status may echo anything, a password too.
std::string CodeWord(std::string_view code) {
  std::string text(code);
  MaskKnown(trace.known, &text);
  return Word(text);
}

std::string Peer(std::string_view url) {
  const std::optional<HttpUrl> parsed = ParseHttpUrl(url);
  return parsed ? Authority(parsed->host, parsed->port) : "?";
}

// " bytes=N json=..." for a debug line: the text as masked, and cut when very long.
std::string JsonField(std::string_view text, bool json, std::string masked) {
  constexpr size_t kMostBytes = 64 * 1024;
  std::string field = " bytes=" + std::to_string(text.size());
  if (!json) return field + " json=(not JSON: not shown)";
  if (masked.size() > kMostBytes) {
    size_t keep = kMostBytes;
    while (keep > 0 && (static_cast<unsigned char>(masked[keep]) & 0xC0) == 0x80) --keep;
    field += " cut=" + std::to_string(masked.size() - keep);
    masked.resize(keep);
  }
  return field + " json=" + masked;
}

}  // namespace

bool MaskJson(std::string_view text, const Masking& masking, std::string* out,
              std::vector<MaskedValue>* met, std::string* trade_no) {
  out->clear();
  Masker masker;
  masker.masking = &masking;
  masker.out = out;
  masker.met = met;
  masker.trade_no = trade_no;
  if (JsonScanner(text).Whole(masker)) return true;
  out->clear();
  return false;
}

void ConfigureLog(const LogSettings& settings, std::vector<LogField> header) noexcept {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  const bool on = settings.level != LogLevel::kOff && !settings.file.empty();
  log.enabled = false;
  try {
    log.settings = settings;
    log.header.clear();
    for (const auto& [name, value] : header) {
      log.header += (log.header.empty() ? "" : " ") + Word(name) + "=" + Word(value);
    }
  } catch (...) {
    return;  // no memory for the path: the log stays off
  }
  log.header_due = !log.header.empty();
  log.failure_noted = false;
  log.debug = settings.level == LogLevel::kDebug;
  log.keep_personal = settings.keep_personal;
  log.enabled = on;
}

void BeginTracedCall(std::string_view export_name) noexcept {
  if (trace.depth++ > 0) return;
  trace.active = false;
  if (!Log().enabled.load(std::memory_order_relaxed)) return;
  try {
    trace.debug = Log().debug.load(std::memory_order_relaxed);
    trace.keep_personal = Log().keep_personal.load(std::memory_order_relaxed);
    trace.write_failed = false;
    trace.export_name.assign(export_name);
    trace.sent.clear();
    trace.trade_nos.clear();
    trace.known = Learned();
    trace.api.clear();
    trace.start = std::chrono::steady_clock::now();
    trace.active = true;
  } catch (...) {
  }
}

void TraceGivenPassword(std::string_view password) noexcept {
  if (!trace.active) return;
  try {
    AddToCall({std::string(password), true, true});
  } catch (...) {
  }
}

void TraceSent(std::string_view api, std::string_view url, std::string_view message_text,
               std::string_view app_id, std::string_view token, std::string_view key) noexcept {
  if (!trace.active) return;
  try {
    // Before a session the appID stands in for token and key: that is no secret.
    trace.app_id.assign(app_id);
    for (std::string_view credential : {token, key}) {
      AddToCall({std::string(credential), false, true});
    }
    std::string entry = std::string(api) + "@" + Peer(url);
    if (!trace.sent.empty() && trace.sent.back().first == entry) {
      ++trace.sent.back().second;
    } else {
      trace.sent.emplace_back(std::move(entry), 1);
    }
    trace.api.assign(api);
    std::string masked, trade_no;
    const bool json = MaskForCall(message_text, &masked, &trade_no);
    bool known = trade_no.empty();
    for (const std::string& seen : trace.trade_nos) known = known || seen == trade_no;
    if (!known) trace.trade_nos.push_back(std::move(trade_no));
    if (trace.debug) {
      Write(LinePrefix() + " message=" + Word(api) + " to=" + Word(Peer(url)) +
            JsonField(message_text, json, std::move(masked)) + "\n");
    }
  } catch (...) {
  }
}

void TraceReply(std::string_view api, const std::string* reply_text, Kind kind,
                std::string_view code) noexcept {
  if (!trace.active || !trace.debug) return;
  try {
    trace.api.assign(api);
    std::string line = LinePrefix() + " reply=" + Word(api) +
                       " outcome=" + std::string(KindWord(kind)) + " code=" + CodeWord(code);
    if (reply_text) {
      // Secrets the reply hands out (a token, a login code) are masked from here on too.
      std::string masked;
      const bool json = MaskForCall(*reply_text, &masked);
      line += JsonField(*reply_text, json, std::move(masked));
    } else {
      line += " answer=none";
    }
    Write(line + "\n");
  } catch (...) {
  }
}

void TraceNote(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) noexcept {
  if (!trace.active) return;
  try {
    std::string line = LinePrefix();
    for (const auto& [key, value] : fields) line += " " + std::string(key) + "=" + Word(value);
    Write(line + "\n");
  } catch (...) {
  }
}

std::string EndTracedCall(Kind kind, std::string_view code) noexcept {
  if (trace.depth > 0 && --trace.depth > 0) return {};
  if (!trace.active) return {};
  trace.active = false;
  try {
    Learn(trace.known);
    const auto elapsed = std::chrono::steady_clock::now() - trace.start;
    std::string sent;
    for (const auto& [entry, count] : trace.sent) {
      if (!sent.empty()) sent += ',';
      sent += Word(entry);
      if (count > 1) sent += "*" + std::to_string(count);
    }
    std::string line =
        LinePrefix() + " sent=" + (sent.empty() ? "-" : sent) + " ms=" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) +
        " outcome=" + std::string(KindWord(kind)) + " code=" + CodeWord(code);
    if (!trace.trade_nos.empty()) {
      line += " tradeNo=";
      for (size_t i = 0; i < trace.trade_nos.size(); ++i) {
        line += (i ? "," : "") + Word(trace.trade_nos[i]);
      }
    }
    Write(line + "\n");
    trace.known.clear();
    return trace.write_failed ? FailureNote() : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace corvane
