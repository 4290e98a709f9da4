#include "pay_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "host.h"
#include "pay_flow.h"
#include "pay_journal.h"
#include "session.h"

namespace till {
namespace {

constexpr int kUsage = 2;

// The exit status of each verdict.
int ExitStatus(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPaid:
      return 0;
    case Verdict::kNotPaid:
      return 3;
    case Verdict::kUnresolved:
      break;
  }
  return 4;
}

constexpr const char kDemoLogin[] = R"({"phone":"13800000000","psw":"corvane-demo"})";
// Set (to anything) for the end-to-end tests: waits take no real time, the clock jumps.
constexpr const char kFastClockVariable[] = "CORVANE_TILL_FAST_CLOCK";

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The till's own lines, known to parse.
std::vector<Line> ParseLines(const std::string& text, const std::string& name) {
  std::vector<Line> lines;
  std::string errors;
  ParseScript(text, name, &lines, &errors);
  return lines;
}

class SteadyClock final : public Clock {
 public:
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void WaitUntil(double when) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(when - Now()));
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class JumpingClock final : public Clock {
 public:
  double Now() override { return now_; }
  void WaitUntil(double when) override { now_ = when; }

 private:
  double now_ = 0;
};

// The three exports as script lines run through a session, so each call prints like a
// script's and texts go through the host's code page.
class LibraryExports final : public PayExports {
 public:
  LibraryExports(Session& session, std::string auth_code) : session_(session) {
    session_.variables()["authCode"] = std::move(auth_code);
  }
  ExportReply Request(const PayOrder& order) override {
    return Call(order,
                "RequestMicroPay channel=${channel} tradeNo=${tradeNo} authCode=${authCode} "
                "totalFee=${totalFee} subject=商品 operatorText=001 gateParams=\"\" "
                "loginData=${login}");
  }
  ExportReply Query(const PayOrder& order) override {
    return Call(order,
                "QueryPayStatus channel=${channel} tradeNo=${tradeNo} gateParams=\"\" "
                "loginData=${login}");
  }
  ExportReply Revoke(const PayOrder& order) override {
    return Call(order,
                "RevokePayOrder channel=${channel} tradeNo=${tradeNo} reason=未完成的支付 "
                "operatorText=001 gateParams=\"\" loginData=${login}");
  }

 private:
  ExportReply Call(const PayOrder& order, const std::string& line) {
    Variables& vars = session_.variables();
    vars["channel"] = order.channel;
    vars["tradeNo"] = order.tradeNo;
    vars["totalFee"] = order.totalFee;
    // Only what this call writes counts.
    vars.erase("outText");
    session_.Run(ParseLines(line, "pay"), "pay", &calls_, &failures_);
    ExportReply reply;
    reply.result = session_.last_result().value_or(0);
    if (auto out = vars.find("outText"); out != vars.end()) reply.outText = out->second;
    return reply;
  }
  Session& session_;
  int calls_ = 0;
  std::vector<std::string> failures_;
};

std::string DefaultJournalPath() {
  const std::string library = DefaultLibraryPath();
  const size_t slash = library.find_last_of("/\\");
  return (slash == std::string::npos ? "" : library.substr(0, slash + 1)) + "corvane-till.journal";
}

// --name value pairs; false (and a message) for anything else or a name not allowed.
bool ReadOptions(const std::vector<std::string>& words, const std::vector<std::string>& allowed,
                 std::map<std::string, std::string>* options) {
  for (size_t i = 0; i < words.size(); i += 2) {
    const std::string& name = words[i];
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      Print("corvane-till: unknown option " + name + "; see --help\n");
      return false;
    }
    if (i + 1 >= words.size()) {
      Print("corvane-till: " + name + " needs a value\n");
      return false;
    }
    (*options)[name] = words[i + 1];
  }
  return true;
}

std::string OptionOr(const std::map<std::string, std::string>& options, const std::string& name,
                     const std::string& otherwise) {
  auto found = options.find(name);
  return found == options.end() ? otherwise : found->second;
}

bool ReadSeconds(const std::map<std::string, std::string>& options, const std::string& name,
                 double* seconds) {
  auto found = options.find(name);
  if (found == options.end()) return true;
  char* end = nullptr;
  *seconds = std::strtod(found->second.c_str(), &end);
  if (end != found->second.c_str() && *end == '\0' && *seconds > 0) return true;
  Print("corvane-till: " + name + " takes a number of seconds above 0\n");
  return false;
}

void LogIn(Session& session, const std::string& login) {
  session.variables()["login"] = login;
  const std::vector<Line> lines = ParseLines(
      "GetTokenEx loginData=${login} => result=1\n"
      "SetTokenEx accessToken=${accessTokenOut} refreshToken=${refreshTokenOut} "
      "apiKey=${apiKeyOut} expiresInText=${expiresInOut} => result=1\n",
      "login");
  int calls = 0;
  std::vector<std::string> failures;
  // A login that fails leaves the payments to meet the same failure, which the flow reads.
  if (!session.Run(lines, "login", &calls, &failures) || !failures.empty()) {
    Print("login failed; the payment goes on and reads what comes back\n");
  }
}

}  // namespace

int PayCommand(const std::string& library, const std::vector<std::string>& words) {
  std::map<std::string, std::string> options;
  if (!ReadOptions(words,
                   {"--trade-no", "--code", "--amount", "--channel", "--login", "--poll-seconds",
                    "--deadline-seconds", "--journal"},
                   &options)) {
    return kUsage;
  }
  for (const char* required : {"--trade-no", "--code", "--amount"}) {
    if (!options.count(required)) {
      Print(std::string("corvane-till: pay needs ") + required + "\n");
      return kUsage;
    }
  }
  PayTimes times;
  if (!ReadSeconds(options, "--poll-seconds", &times.poll_seconds) ||
      !ReadSeconds(options, "--deadline-seconds", &times.deadline_seconds)) {
    return kUsage;
  }
  const PayOrder order{options["--trade-no"], OptionOr(options, "--channel", "WXPAY"),
                       options["--amount"]};

  std::string error;
  std::unique_ptr<Library> loaded = OpenLibrary(library, &error);
  if (!loaded) {
    Print("corvane-till: cannot load " + library + ": " + error + "\n");
    return kUsage;
  }
  Print("library " + library + "\n");
  Session session(*loaded);
  LogIn(session, OptionOr(options, "--login", kDemoLogin));
  LibraryExports exports(session, options["--code"]);
  FileJournal journal(OptionOr(options, "--journal", DefaultJournalPath()));
  SteadyClock steady;
  JumpingClock jumping;
  Clock& clock = std::getenv(kFastClockVariable) ? static_cast<Clock&>(jumping) : steady;

  const Outcome outcome = TakePayment(order, times, exports, clock, journal,
                                      [](const std::string& line) { Print(line + "\n"); });
  const bool unresolved = outcome.verdict == Verdict::kUnresolved;
  Print(std::string(VerdictText(outcome.verdict)) + (unresolved ? " " + outcome.trade_no : "") +
        "\n");
  return ExitStatus(outcome.verdict);
}

int PendingCommand(const std::vector<std::string>& words) {
  std::map<std::string, std::string> options;
  if (!ReadOptions(words, {"--journal"}, &options)) return kUsage;
  FileJournal journal(OptionOr(options, "--journal", DefaultJournalPath()));
  const std::vector<PayOrder> open = journal.Unfinished();
  for (const PayOrder& order : open) {
    Print(order.tradeNo + " " + order.channel + " " + order.totalFee + "\n");
  }
  Print(std::to_string(open.size()) + " unfinished\n");
  return 0;
}

}  // namespace till
