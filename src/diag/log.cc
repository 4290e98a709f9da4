#include "diag/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include "pipeline/json_scanner.h"
#include "pipeline/secrets.h"
#include "pipeline/url.h"
#include "port/port.h"

namespace corvane {
namespace {

// --- Masking ---------------------------------------------------------------------------

// Copies a JSON text compactly as the library's scanner reads it, and writes the value of
// each secret key, at any depth, as "***". Keys are compared unescaped, so an escaped
// spelling hides nothing.
struct Masker : JsonVisitor {
  void Token(std::string_view raw) { out->append(raw); }
  void MemberStart(int /*depth*/, std::string_view /*raw_key*/) {
    value_starts.push_back(out->size());
  }
  void Member(int depth, std::string_view raw_key, std::string_view raw_value) {
    const size_t at = value_starts.back();
    value_starts.pop_back();
    std::string key;
    JsonScanner::Unquote(raw_key, &key);
    const bool is_string = raw_value.starts_with('"');
    if (IsSecretKey(key, login)) {
      out->resize(at);
      out->append("\"").append(kMasked).append("\"");
      std::string content;
      if (secrets && is_string && JsonScanner::Unquote(raw_value, &content) && !content.empty()) {
        secrets->push_back(std::move(content));
      }
    } else if (depth == 0 && is_string && trade_no && key == "tradeNo") {
      trade_no->clear();
      JsonScanner::Unquote(raw_value, trade_no);
    }
  }

  bool login = false;
  std::string* out = nullptr;
  std::vector<std::string>* secrets = nullptr;
  std::string* trade_no = nullptr;
  std::vector<size_t> value_starts;  // where each open member's value begins in *out
};

// --- The log file ------------------------------------------------------------------------

// Never destroyed: a host thread may still call in while the process exits.
struct LogFile {
  std::mutex mutex;
  std::atomic<bool> enabled{false};
  std::atomic<bool> debug{false};
  LogSettings settings;        // under mutex
  bool failure_noted = false;  // under mutex; once per ConfigureLog
};

LogFile& Log() {
  static LogFile* const log = new LogFile;
  return *log;
}

// Appends one line, moving a full file aside first; false when it could not be written.
bool WriteLine(std::string_view line) {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  if (!log.enabled.load(std::memory_order_relaxed)) return true;
  const std::string& path = log.settings.file;
  const int64_t cap = int64_t{log.settings.max_kb} * 1024;
  if (cap > 0) {
    const int64_t size = port::FileSize(path);
    if (size > 0 && size + static_cast<int64_t>(line.size()) > cap) {
      port::RenameReplacing(path, path + ".1");
    }
  }
  return port::AppendToFile(path, line);
}

// The detail a call adds for a log it could not write, the first time since ConfigureLog.
std::string FailureNote() {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  if (log.failure_noted || !log.enabled.load(std::memory_order_relaxed)) return {};
  log.failure_noted = true;
  return "the diagnostic log " + log.settings.file + " cannot be written";
}

// --- The running call -------------------------------------------------------------------

struct Trace {
  int depth = 0;  // calls opened; only the outermost writes
  bool active = false;
  bool debug = false;
  bool write_failed = false;
  std::string export_name;
  std::chrono::steady_clock::time_point start;
  std::vector<std::pair<std::string, int>> sent;  // "api@host:port" and how many in a row
  std::vector<std::string> trade_nos;
  std::vector<std::string> secrets;  // values written as *** wherever they appear
  std::string app_id;                // no secret, though a login sends it as its token
  bool login = false;                // the exchange under way is a login operation
};
thread_local Trace trace;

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

// "2026-12-26 03:04:05.678 thread=1234 Export"
std::string LinePrefix() {
  const port::LocalStamp now = port::LocalNowWithMs();
  const port::LocalTime& t = now.time;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d thread=%llu ", t.year,
                t.month, t.day, t.hour, t.minute, t.second, now.millisecond,
                static_cast<unsigned long long>(port::CurrentThreadId()));
  return stamp + trace.export_name;
}

void Write(const std::string& line) {
  if (!WriteLine(line)) trace.write_failed = true;
}

std::string Peer(std::string_view url) {
  const std::optional<HttpUrl> parsed = ParseHttpUrl(url);
  if (!parsed) return "?";
  const bool ipv6 = parsed->host.find(':') != std::string::npos;
  return (ipv6 ? "[" + parsed->host + "]" : parsed->host) + ":" + std::to_string(parsed->port);
}

// Every secret value the call has met, in a text already masked by key.
void Scrub(std::string* text) {
  // Shorter values would mask ordinary words and numbers; no secret is that short.
  constexpr size_t kShortest = 6;
  for (const std::string& secret : trace.secrets) {
    if (secret.size() < kShortest || secret == trace.app_id) continue;
    for (size_t at = text->find(secret); at != std::string::npos;
         at = text->find(secret, at + kMasked.size())) {
      text->replace(at, secret.size(), kMasked);
    }
  }
}

// " bytes=N json=..." for a debug line: the text as masked, scrubbed, and cut when very long.
std::string JsonField(std::string_view text, bool json, std::string masked) {
  constexpr size_t kMostBytes = 64 * 1024;
  std::string field = " bytes=" + std::to_string(text.size());
  if (!json) return field + " json=(not JSON: not shown)";
  Scrub(&masked);
  if (masked.size() > kMostBytes) {
    size_t keep = kMostBytes;
    while (keep > 0 && (static_cast<unsigned char>(masked[keep]) & 0xC0) == 0x80) --keep;
    field += " cut=" + std::to_string(masked.size() - keep);
    masked.resize(keep);
  }
  return field + " json=" + masked;
}

}  // namespace

bool MaskJson(std::string_view text, bool login, std::string* out,
              std::vector<std::string>* secrets, std::string* trade_no) {
  out->clear();
  Masker masker;
  masker.login = login;
  masker.out = out;
  masker.secrets = secrets;
  masker.trade_no = trade_no;
  if (JsonScanner(text).Whole(masker)) return true;
  out->clear();
  return false;
}

void ConfigureLog(const LogSettings& settings) noexcept {
  LogFile& log = Log();
  const std::lock_guard lock(log.mutex);
  const bool on = settings.level != LogLevel::kOff && !settings.file.empty();
  log.enabled = false;
  try {
    log.settings = settings;
  } catch (...) {
    return;  // no memory for the path: the log stays off
  }
  log.failure_noted = false;
  log.debug = settings.level == LogLevel::kDebug;
  log.enabled = on;
}

void BeginTracedCall(std::string_view export_name) noexcept {
  if (trace.depth++ > 0) return;
  trace.active = false;
  if (!Log().enabled.load(std::memory_order_relaxed)) return;
  try {
    trace.debug = Log().debug.load(std::memory_order_relaxed);
    trace.write_failed = false;
    trace.export_name.assign(export_name);
    trace.sent.clear();
    trace.trade_nos.clear();
    trace.secrets.clear();
    trace.start = std::chrono::steady_clock::now();
    trace.active = true;
  } catch (...) {
  }
}

void TraceSent(std::string_view api, std::string_view url, std::string_view message_text,
               std::string_view app_id, std::string_view token, std::string_view key) noexcept {
  if (!trace.active) return;
  try {
    // Before a session the appID stands in for token and key: that is no secret.
    trace.app_id.assign(app_id);
    for (std::string_view credential : {token, key}) trace.secrets.emplace_back(credential);
    std::string entry = std::string(api) + "@" + Peer(url);
    if (!trace.sent.empty() && trace.sent.back().first == entry) {
      ++trace.sent.back().second;
    } else {
      trace.sent.emplace_back(std::move(entry), 1);
    }
    trace.login = IsLoginOperation(api);
    std::string masked, trade_no;
    const bool json = MaskJson(message_text, trace.login, &masked, &trace.secrets, &trade_no);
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
    std::string line = LinePrefix() + " reply=" + Word(api) +
                       " outcome=" + std::string(KindWord(kind)) + " code=" + Word(code);
    if (reply_text) {
      // Secrets the reply hands out (a token, a login code) are masked from here on too.
      std::string masked;
      const bool json = MaskJson(*reply_text, trace.login, &masked, &trace.secrets);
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
        " outcome=" + std::string(KindWord(kind)) + " code=" + Word(code);
    if (!trace.trade_nos.empty()) {
      line += " tradeNo=";
      for (size_t i = 0; i < trace.trade_nos.size(); ++i) {
        line += (i ? "," : "") + Word(trace.trade_nos[i]);
      }
    }
    Write(line + "\n");
    trace.secrets.clear();
    return trace.write_failed ? FailureNote() : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace corvane
