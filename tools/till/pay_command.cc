#include "pay_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "host.h"
#include "session.h"

namespace till {
namespace {

// Scripts that call the till depend on these numbers, which the help text and the header repeat. 1
// is left out because only pending returns it.
constexpr int kUsage = 2;
constexpr int kPaid = 0;
constexpr int kNotPaid = 3;
constexpr int kUnresolved = 4;

// Used by both commands when --login is not given.
constexpr const char kDemoLogin[] = R"({"phone":"13800000000","psw":"corvane-demo"})";

// Flushed each time, so that a line is visible before the next library call starts, even when
// stdout is a pipe or a log.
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

// Runs one of the till's own lines; what the call wrote replaces the outputs of the last.
std::optional<int> RunLine(Session& session, const std::string& line, const std::string& name) {
  // The old outputs are erased first, so a call that writes nothing leaves them absent and an
  // earlier verdict cannot pass for its own. A caller that still needs an output must copy it
  // before the next RunLine.
  Variables& vars = session.variables();
  for (const char* out : {"outText", "verdictOut"}) vars.erase(out);
  // Run demands these two, but nothing reads them: callers judge by the returned result and the
  // variables.
  int calls = 0;
  std::vector<std::string> failures;
  session.Run(ParseLines(line, name), name, &calls, &failures);
  return session.last_result();
}

// A variable that was never written reads as an empty text, and the lookup does not create it.
std::string Variable(Session& session, const std::string& name) {
  auto found = session.variables().find(name);
  return found == session.variables().end() ? std::string() : found->second;
}

// The library's verdict words as the till prints them.
std::string Printed(const std::string& verdict) {
  // Only pay prints through this; pending shows the library's own word, "not-paid".
  return verdict == "not-paid" ? "not paid" : verdict;
}

// ResolvePendingPays's lines, "tradeNo verdict", in order. Only a line that ends in a verdict
// is an order's: the text of a journal the call could not read has blanks too, and read as
// an order it would count a journal nobody resolved as resolved. The verdict is the last
// word, as a tradeNo may hold a blank.
std::vector<std::pair<std::string, std::string>> ResolvedLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) continue;
    std::string verdict = line.substr(blank + 1);
    if (verdict == "paid" || verdict == "not-paid" || verdict == "unresolved")
      lines.emplace_back(line.substr(0, blank), std::move(verdict));
  }
  return lines;
}

std::string DefaultJournalPath() {
  // Starts from the default library's path even when --library names another, so the journal stays
  // beside the till: /opt/till/libcorvane.so gives /opt/till/corvane-till.journal. Without a
  // slash, the bare name falls in the working directory.
  const std::string library = DefaultLibraryPath();
  const size_t slash = library.find_last_of("/\\");
  return (slash == std::string::npos ? "" : library.substr(0, slash + 1)) + "corvane-till.journal";
}

// --name value pairs; false (and a message) for anything else or a name not allowed.
bool ReadOptions(const std::vector<std::string>& words, const std::vector<std::string>& allowed,
                 std::map<std::string, std::string>* options) {
  // Names stand at the even positions and values at the odd ones, so a value may itself begin with
  // dashes. When an option is given twice, the later value wins.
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
  // An option given with an empty value counts as given and does not fall back to the default.
  auto found = options.find(name);
  return found == options.end() ? otherwise : found->second;
}

// Whole seconds, 1 or more, as the library's export takes them.
bool ReadSeconds(const std::map<std::string, std::string>& options, const std::string& name,
                 std::string* seconds) {
  // An absent option is no error: *seconds keeps the default the caller put there.
  auto found = options.find(name);
  if (found == options.end()) return true;
  const std::string& text = found->second;
  // At most six digits, so the number stays within int when atoi reads it. "15" and "007" pass;
  // "0", "1.5", "-5" and "1000000" are refused.
  if (!text.empty() && text.size() <= 6 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::atoi(text.c_str()) > 0) {
    *seconds = text;
    return true;
  }
  Print("corvane-till: " + name + " takes a whole number of seconds above 0\n");
  return false;
}

// The caller has to keep the result for as long as its session lives, because destroying it
// unloads the library. Null comes back with the message already printed.
std::unique_ptr<Library> Load(const std::string& library) {
  std::string error;
  std::unique_ptr<Library> loaded = OpenLibrary(library, &error);
  if (!loaded) {
    Print("corvane-till: cannot load " + library + ": " + error + "\n");
    return nullptr;
  }
  Print("library " + library + "\n");
  return loaded;
}

// Has to run before the payment calls: it sets the login variable that their loginData names. The
// second line passes on the tokens that the first one wrote.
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
  std::string poll = "5", deadline = "60";
  if (!ReadSeconds(options, "--poll-seconds", &poll) ||
      !ReadSeconds(options, "--deadline-seconds", &deadline)) {
    return kUsage;
  }
  std::unique_ptr<Library> loaded = Load(library);
  if (!loaded) return kUsage;
  Session session(*loaded);
  LogIn(session, OptionOr(options, "--login", kDemoLogin));
  Variables& vars = session.variables();
  const std::string trade_no = options["--trade-no"];
  vars["journal"] = OptionOr(options, "--journal", DefaultJournalPath());
  vars["channel"] = OptionOr(options, "--channel", "WXPAY");
  vars["tradeNo"] = trade_no;
  vars["authCode"] = options["--code"];
  vars["totalFee"] = options["--amount"];
  vars["poll"] = poll;
  vars["deadline"] = deadline;

  // What the journal holds unfinished is resolved first; no new sale while any stays so.
  const std::optional<int> resolved =
      RunLine(session, "ResolvePendingPays journalFile=${journal} loginData=${login}", "pay");
  std::string blocker;
  for (const auto& [earlier, verdict] : ResolvedLines(Variable(session, "outText"))) {
    Print(earlier + ": " + Printed(verdict) + "\n");
    if (verdict == "unresolved" && blocker.empty()) blocker = earlier;
  }
  if (resolved.value_or(0) != 1) {
    if (!blocker.empty()) {
      Print("not taking " + trade_no + " while " + blocker + " is unresolved\n");
      Print("unresolved " + blocker + "\n");
      return kUnresolved;
    }
    // The journal could not be had (another till holds it, a line in it is no record, the
    // settings file was refused): nothing was sent now, but only the journal says whether an
    // earlier run sent this tradeNo. Say why, so that the cashier knows whether waiting helps.
    Print("the journal could not be resolved: " + Variable(session, "outText") + "\n");
    Print("take " + trade_no + " again once it can be\n");
    Print("unresolved " + trade_no + "\n");
    return kUnresolved;
  }

  RunLine(session,
          "TakeMicroPay channel=${channel} tradeNo=${tradeNo} authCode=${authCode} "
          "totalFee=${totalFee} subject=商品 operatorText=001 gateParams=\"\" loginData=${login} "
          "journalFile=${journal} pollSeconds=${poll} deadlineSeconds=${deadline}",
          "pay");
  // A verdict the call did not write is no verdict: the order may be open.
  const std::string verdict = Variable(session, "verdictOut");
  // Which step ended the sale, and why, as values.
  RunLine(session, "GetLastOutcome", "pay");
  if (verdict == "paid") {
    Print("paid\n");
    return kPaid;
  }
  if (verdict == "not-paid") {
    Print("not paid\n");
    return kNotPaid;
  }
  Print("unresolved " + trade_no + "\n");
  return kUnresolved;
}

int PendingCommand(const std::string& library, const std::vector<std::string>& words) {
  std::map<std::string, std::string> options;
  if (!ReadOptions(words, {"--journal", "--login"}, &options)) return kUsage;
  std::unique_ptr<Library> loaded = Load(library);
  if (!loaded) return kUsage;
  Session session(*loaded);
  LogIn(session, OptionOr(options, "--login", kDemoLogin));
  session.variables()["journal"] = OptionOr(options, "--journal", DefaultJournalPath());
  const std::optional<int> result =
      RunLine(session, "ResolvePendingPays journalFile=${journal} loginData=${login}", "pending");
  const auto lines = ResolvedLines(Variable(session, "outText"));
  // Both conditions are needed: a result other than 1 that still lists orders, such as "A
  // unresolved", is a useful answer and is printed below.
  if (result.value_or(0) != 1 && lines.empty()) {
    Print("pending: the journal could not be resolved: " + Variable(session, "outText") + "\n");
    return 1;
  }
  // Counts for the closing line only, for example "3 orders, 1 unresolved".
  int unresolved = 0;
  for (const auto& [trade_no, verdict] : lines) {
    Print(trade_no + " " + verdict + "\n");
    unresolved += verdict == "unresolved" ? 1 : 0;
  }
  Print(std::to_string(lines.size()) + " orders, " + std::to_string(unresolved) + " unresolved\n");
  // Status 0 says the journal was read, not that every order is settled; a calling script has to
  // look at the lines.
  return 0;
}

}  // namespace till
