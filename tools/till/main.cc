// corvane-till: a sample cashier's host. It loads the library at run time, as the programs
// that use it do, and drives any of its exports from a script or a built-in demo session.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "demo.h"
#include "exports.h"
#include "host.h"
#include "pay_command.h"
#include "script.h"
#include "session.h"
#include "settings/settings.h"

namespace {

// The exit statuses of every command but pay and pending, which return their own. kUsage also
// covers a file that cannot be read, a script that does not parse and a library that does not
// load.
constexpr int kAllAsExpected = 0;
constexpr int kNotAsExpected = 1;
constexpr int kUsage = 2;

// Printed as it stands, so the defaults quoted here are copies: the card code is set in main, the
// 5 and 60 seconds in PayCommand. Change both places together.
constexpr const char kHelp[] = R"(usage: corvane-till [--library PATH] [--config FILE] COMMAND

Loads the Corvane library at run time (by default the one beside this program) and calls
its exports the way a cashier's program does. --config FILE: the library reads that
settings file (CORVANE_CONFIG), so one file switches the till between the sandbox and an
operator; scripts then name its primary_service_id as ${primaryServiceID}.

commands:
  demo [--card-code CODE]   a whole cashier's session against the library's built-in
                            endpoint (a default build: the sandbox on 127.0.0.1:8810), step
                            by step; CODE is the coupon code to consume
                            (default 880000000001, which a fresh sandbox accepts once)
  demo --print-script       print the demo's session as a till script, to start one's own
  run [FILE]                run a till script (stdin when FILE is not given)
  check [FILE]              check a script's syntax, export and parameter names, call nothing
  exports                   list the exports and their parameters (* marks outputs)
  pay --trade-no NO --code PAYMENTCODE --amount YUAN [--channel WXPAY] [--login JSON]
      [--poll-seconds S] [--deadline-seconds D] [--journal FILE]
                            take one payment the safe way with the library's TakeMicroPay:
                            request, query every S seconds (5) while not final, revoke after
                            D seconds (60); first resolves what the journal (FILE, default
                            beside the till) left unfinished (ResolvePendingPays). Ends with
                            paid (0), not paid (3) or unresolved NO (4)
  pending [--journal FILE] [--login JSON]
                            resolve the orders the journal holds unfinished
                            (ResolvePendingPays) and list each with its verdict
  --help                    this text

script lines (see README.md beside the sources):
  # comment
  set login="{\"phone\":\"13800000000\",\"psw\":\"corvane-demo\"}"
  GetPayConfigEx channel=ALIPAY => result=0 outText=NotOpen
  GetMemberList pageIndex=1 pageSize=10 => result=1 outText~="\"status\":\"0\""
  SetTokenEx accessToken=${accessTokenOut} ...   (${name}: a value given or written earlier)

exit status: 0 all as expected (pay: paid), 1 some call not as expected, 2 usage, script or
load error, 3 (pay) not paid, 4 (pay) unresolved
)";

// Writes by length and not through a format, so a percent sign in a path or an error text comes
// out unchanged.
void Say(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// An empty name and "-" both mean stdin. False means the file could not be opened, and *text is
// then left as it was.
bool ReadAll(const std::string& file, std::string* text) {
  if (file.empty() || file == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  // Binary, so that line ends reach the parser as they are in the file on Windows too.
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Turns the failures into the closing line and the exit status. With 12 calls and failures A and
// B, run prints "run: 12 calls, 2 not as expected: A, B" and returns 1; demo counts "steps"
// instead.
int Summary(const std::string& what, int calls, const std::vector<std::string>& failures) {
  std::string noun = what == "demo" ? " steps" : " calls";
  if (failures.empty()) {
    Say(what + ": " + std::to_string(calls) + noun + ", all as expected\n");
    return kAllAsExpected;
  }
  std::string list;
  for (const std::string& f : failures) list += (list.empty() ? "" : ", ") + f;
  Say(what + ": " + std::to_string(calls) + noun + ", " + std::to_string(failures.size()) +
      " not as expected: " + list + "\n");
  return kNotAsExpected;
}

// Reads the table compiled into the till, so it works without a library to load.
int ListExports() {
  for (const till::Export& e : till::Exports()) {
    std::string row(e.name);
    for (const till::Param& p : e.params)
      row += std::string(" ") + (p.out ? "*" : "") + std::string(p.name);
    Say(row + "\n");
  }
  return kAllAsExpected;
}

// Goes no further than ParseScript: no library is opened and no variable is filled in. A script
// that passes can still fail when run.
int Check(const std::string& file) {
  std::string text;
  if (!ReadAll(file, &text)) {
    Say("corvane-till: cannot read " + file + "\n");
    return kUsage;
  }
  std::string source = file.empty() ? "stdin" : file;
  std::vector<till::Line> lines;
  std::string errors;
  if (!till::ParseScript(text, source, &lines, &errors)) {
    Say(errors);
    return kUsage;
  }
  int calls = 0;
  // A set, so repeats count once: three calls of one export are reported as 3 calls of 1.
  std::set<std::string_view> called;
  for (const till::Line& line : lines) {
    // A line that parsed but calls no export counts neither as a call nor towards the exports
    // covered.
    if (line.call == nullptr) continue;
    ++calls;
    called.insert(line.call->name);
  }
  // Walks the table and not the script, so the uncalled exports are listed in table order. They
  // are only information: the status stays 0.
  std::string missing;
  for (const till::Export& e : till::Exports())
    if (!called.count(e.name)) missing += " " + std::string(e.name);
  Say(source + ": well formed, " + std::to_string(calls) + " calls of " +
      std::to_string(called.size()) + " of the " + std::to_string(till::Exports().size()) +
      " exports\n");
  if (!missing.empty()) Say("not called:" + missing + "\n");
  return kAllAsExpected;
}

// The primary service id the settings file names; empty when it names none, or when the
// library will refuse it (and say why at its first call).
std::string ConfiguredPrimaryServiceId(const std::string& config) {
  std::string text;
  // The empty name has to be caught before ReadAll, which would take it for stdin and use up the
  // script that run is about to read, or already has read, from there.
  if (config.empty() || !ReadAll(config, &text)) return {};
  corvane::Settings settings;
  // ParseSettings returns something that tests true when it refuses the text. The error is dropped
  // here and the id stays empty.
  if (corvane::ParseSettings(text, config, corvane::Settings(), &settings)) return {};
  return settings.service.primary_service_id;
}

}  // namespace

// Works in stages: sort the arguments, hand pay and pending over, serve the commands that need no
// library, then load it and run a script. Each stage returns early, so a usage error is reported
// before any library code runs.
int main(int argc, char** argv) {
  till::PrepareProcess();

  std::string library = till::DefaultLibraryPath();
  std::string card_code = "880000000001";
  std::string config;
  std::vector<std::string> words;
  bool print_script = false;
  // Options may stand before or after the command. What is not known here is kept in words and not
  // refused, which is how pay's own --trade-no and its value get through to PayCommand.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Say(kHelp);
      return kAllAsExpected;
    } else if (a == "--library" || a == "--card-code" || a == "--config") {
      // The next argument is taken whatever it looks like, so "--library --help" names a library
      // called "--help".
      if (i + 1 >= argc) {
        Say("corvane-till: " + a + " needs a value\n");
        return kUsage;
      }
      (a == "--library" ? library : a == "--config" ? config : card_code) = argv[++i];
    } else if (a == "--print-script") {
      print_script = true;
    } else {
      words.push_back(a);
    }
  }
  // The same text as --help, but status 2, because no command was given.
  if (words.empty()) {
    Say(kHelp);
    return kUsage;
  }
  // Before the library is loaded: it reads the file at its first call.
  if (!config.empty()) till::SetEnvironment("CORVANE_CONFIG", config);
  const std::string& command = words[0];
  // Must come before the count of words below, which would refuse the options these two commands
  // parse for themselves.
  if (command == "pay" || command == "pending") {
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    return command == "pay" ? till::PayCommand(library, rest) : till::PendingCommand(library, rest);
  }
  std::string file = words.size() > 1 ? words[1] : "";
  // The command itself is counted: "run a.till" is 2 words and passes, "run a.till b.till" is 3
  // and does not; demo and exports take no further word.
  if (words.size() > (command == "run" || command == "check" ? 2u : 1u)) {
    Say("corvane-till: too many arguments; see --help\n");
    return kUsage;
  }

  if (command == "exports") return ListExports();
  if (command == "check") return Check(file);
  // The flag has an effect only together with demo; other commands accept and ignore it.
  if (command == "demo" && print_script) {
    Say(std::string(till::kDemoScript));
    return kAllAsExpected;
  }
  // From here on the command is demo or run, and the branches below rely on that.
  if (command != "demo" && command != "run") {
    Say("corvane-till: unknown command " + command + "; see --help\n");
    return kUsage;
  }

  std::string script, source;
  if (command == "demo") {
    script = std::string(till::kDemoScript);
    source = "demo";
  } else {
    source = file.empty() ? "stdin" : file;
    // Read before the library is loaded, so a wrong file name is reported without loading
    // anything.
    if (!ReadAll(file, &script)) {
      Say("corvane-till: cannot read " + file + "\n");
      return kUsage;
    }
  }

  std::string error;
  // Declared before the session that uses it, so it is destroyed after it; the library must stay
  // loaded while the session can still call it.
  std::unique_ptr<till::Library> loaded = till::OpenLibrary(library, &error);
  if (!loaded) {
    Say("corvane-till: cannot load " + library + ": " + error + "\n");
    return kUsage;
  }
  Say("library " + library + "\n");

  std::vector<till::Line> lines;
  std::string errors;
  // The whole script is parsed before its first line runs, so a mistake on the last line means
  // that no call is made.
  if (!till::ParseScript(script, source, &lines, &errors)) {
    Say(errors);
    return kUsage;
  }
  till::Session session(*loaded);
  // Variables have to be in place before Run, where the script's ${cardCode} is looked up.
  // primaryServiceID is left unset, not set to an empty text, when the settings give none.
  session.variables()["cardCode"] = card_code;
  if (std::string id = ConfiguredPrimaryServiceId(config); !id.empty()) {
    session.variables()["primaryServiceID"] = id;
  }
  int calls = 0;
  std::vector<std::string> failures;
  // False means the run itself broke off, which is status 2. Calls that merely gave other results
  // than expected are in failures, and Summary turns those into status 1.
  if (!session.Run(lines, source, &calls, &failures)) return kUsage;
  return Summary(command, calls, failures);
}
