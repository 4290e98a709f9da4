// Fault switches: the sandbox breaks chosen exchanges on demand, so that a till's handling
// of a lost reply, a reset connection, a slow or an unreadable answer can be tried. The
// command line, the control endpoint and the request path all go through this table.
#ifndef CORVANE_SANDBOX_FAULTS_H
#define CORVANE_SANDBOX_FAULTS_H

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

enum class FaultKind { kDropReply, kReset, kDelay, kHttp, kGarbage, kStatus, kIgnore };

struct Fault {
  FaultKind kind = FaultKind::kDropReply;
  int value = 0;  // seconds of kDelay, the HTTP status of kHttp, the "status" of kStatus

  // Whether the operation still runs: drop-reply, delay, garbage and status carry it out,
  // reset and http do not, as a connection cut or a proxy's refusal would; ignore answers
  // that it did, and does nothing (a service that accepts a revoke and leaves the order paid).
  bool CarriesOut() const;
  std::string Text() const;  // "drop-reply", "delay:5", "http:503"
};

// What a garbage fault answers: binary first, so that no reader takes it for HTTP.
inline constexpr char kGarbageBytes[] = "\x7f\x00\xfe\xff not an HTTP reply\r\n\r\n";
inline constexpr std::string_view kGarbageReply{kGarbageBytes, sizeof kGarbageBytes - 1};

// The errMsg of a status fault: a service whose back end failed after the operation went
// through, a payment already taken, answers like this.
inline constexpr char kStatusFaultErrMsg[] = "系统繁忙,请稍后再试";

// One switch: which operation, which fault, for how many of its next requests.
struct FaultRule {
  static constexpr int kEvery = -1;

  std::string operation;  // the envelope's "api"
  Fault fault;
  int count = 1;  // requests left, or kEvery

  std::string Text() const;  // "RequestMicroPay=delay:5*2", "QueryPayStatus=reset*all"
};

// Parses "OPERATION=KIND[*N|*all]" with KIND one of drop-reply, reset, delay:SECONDS,
// http:CODE, garbage, status:CODE, ignore. Throws std::invalid_argument saying what is wrong.
FaultRule ParseFaultRule(std::string_view text);

// The switches in force. Rules of one operation apply in the order they were added; a rule
// for every request stays until Clear, so rules added after it for that operation wait.
class FaultTable {
 public:
  void Add(FaultRule rule);
  void Clear();
  std::vector<FaultRule> Rules() const;  // with the counts left
  // The fault for the request of `operation` that has just arrived, counted off its rule.
  std::optional<Fault> Take(std::string_view operation);

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
};

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_FAULTS_H
