// What the diagnostic log writes, and where.
#ifndef CORVANE_DIAG_LOG_SETTINGS_H
#define CORVANE_DIAG_LOG_SETTINGS_H

#include <string>

namespace corvane {

enum class LogLevel {
  kOff,    // nothing
  kCalls,  // one line per export call
  kDebug,  // and the decoded messages and replies, secrets masked
};

struct LogSettings {
  std::string file;  // UTF-8 path; empty: no log
  LogLevel level = LogLevel::kOff;
  unsigned max_kb = 1024;  // past this the file moves to FILE.1 and a new one starts
  // Members' names and phone numbers, card codes and the like written as they are ("keep",
  // for a developer's own machine) instead of as "***".
  bool keep_personal = false;
};

}  // namespace corvane

#endif
