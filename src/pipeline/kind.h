// The kinds of outcome a program decides from, plain ASCII whatever the host's code page.
#ifndef CORVANE_PIPELINE_KIND_H
#define CORVANE_PIPELINE_KIND_H

#include <string>
#include <string_view>

namespace corvane {

enum class Kind {
  kOk,       // the service accepted: "status" "0"
  kRefused,  // the service answered another "status"
  kUnknown,  // no readable answer: the request may or may not have been carried out
  kInvalid,  // nothing was sent: bad input, the output limit, a local problem
};

// "ok", "refused", "unknown", "invalid".
constexpr std::string_view KindWord(Kind kind) {
  switch (kind) {
    case Kind::kOk:
      return "ok";
    case Kind::kRefused:
      return "refused";
    case Kind::kUnknown:
      return "unknown";
    case Kind::kInvalid:
      break;
  }
  return "invalid";
}

// Why an exchange brought no answer to read: kUnknown with the cause (resolve, connect, tls,
// timeout, closed, http-NNN, unreadable), or kInvalid when nothing could be sent.
struct ExchangeFailure {
  Kind kind = Kind::kUnknown;
  std::string code;
  std::string detail;
};

}  // namespace corvane

#endif
