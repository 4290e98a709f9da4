/*
 * Runs parsed lines against a loaded library and prints each step as it goes. A set line only
 * fills vars_. A call line passes its inputs and sentinel-filled buffers, invokes the export,
 * reads back what was written, checks the expectations and then stores inputs and outputs in
 * vars_. Later lines draw on earlier replies through that map, so the lines must run in order on
 * one Session.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "exports.h"

namespace till {
namespace {

// The header sets no size limit on outputs; 1 MiB is far beyond the longest list reply.
constexpr size_t kBufferSize = 1 << 20;
// Not NUL and not ASCII, so any write the library makes (its NUL at least) shows.
constexpr char kSentinel = static_cast<char>(0xA5);

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Pads to 16 columns, or adds a single blank to a longer name: 20 characters become 21.
std::string Padded(std::string_view name) {
  std::string s(name);
  s.resize(std::max<size_t>(16, s.size() + 1), ' ');
  return s;
}

std::string Shown(std::string_view text) { return text.empty() ? "(empty)" : std::string(text); }

// Fresh per process: order and refund numbers must not repeat across runs on one service.
std::string UniqueText() {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", std::localtime(&now));
  std::random_device device;
  // The stamp is the same for runs within one second, so the four digits from 1000 to 9999 have to
  // differ; the clock is mixed in because random_device may be deterministic on some platforms.
  std::mt19937 random(device() ^ static_cast<unsigned>(
                                     std::chrono::steady_clock::now().time_since_epoch().count()));
  return std::string(stamp) + std::to_string(1000 + random() % 9000);
}

}  // namespace

// These names exist before the first line runs, and a script can replace them with set.
Session::Session(Library& library) : library_(library) {
  vars_["unique"] = UniqueText();
  vars_["primaryServiceID"] = CORVANE_PRIMARY_SERVICE_ID;
  vars_["libraryVersion"] = CORVANE_VERSION;
}

// Returns false only when a set line cannot be resolved, which stops the run. A failed call is
// added to failures and the next line still runs. The count is continued, not reset, so steps can
// be numbered across several scripts.
bool Session::Run(const std::vector<Line>& lines, std::string_view source, int* calls,
                  std::vector<std::string>* failures) {
  for (const Line& line : lines) {
    if (line.call == nullptr) {
      for (const Arg& a : line.sets) {
        std::string value, error;
        if (!Resolve(a.value, vars_, &value, &error)) {
          Print(std::string(source) + ":" + std::to_string(line.number) + ": " + error + "\n");
          return false;
        }
        // Stored at once, so a later name on the same line can use it: set a=1 b=${a}2 gives b the
        // value 12.
        vars_[a.name] = value;
      }
      continue;
    }
    ++*calls;
    if (!Call(line, *calls, source))
      failures->push_back(std::to_string(*calls) + " " + std::string(line.call->name) + " (" +
                          std::string(source) + ":" + std::to_string(line.number) + ")");
  }
  return true;
}

bool Session::Call(const Line& line, int step, std::string_view source) {
  const Export& e = *line.call;
  Print((step < 10 ? " " : "") + std::to_string(step) + ". " + std::string(e.name) + "   [" +
        std::string(source) + ":" + std::to_string(line.number) + "]\n");
  Arguments args;
  // Cleared first so that a call that is never made does not leave the previous call's result
  // behind.
  last_result_.reset();
  if (!PassInputs(line, &args)) return false;
  const std::optional<int> result = last_result_ = Invoke(e, &args);
  // Tests whether the call was made, not its value: a result of 0 goes on to the outputs.
  if (!result) return false;
  Written written;
  bool as_expected = ReadOutputs(e, args, &written);
  // The check stands left of && so that it runs and prints even when an output was malformed.
  as_expected = CheckExpectations(line, *result, written) && as_expected;
  if (!line.expectations.empty() && as_expected) Print("    as expected\n");
  // Comes after the check, so a reference in an expectation means the value from before this call,
  // not the one just returned.
  Remember(e, args, written);
  std::fflush(stdout);
  return as_expected;
}

// Inputs in the host's code page, kept alive for the call; missing ones go as null pointers.
// Outputs get a buffer full of the sentinel.
bool Session::PassInputs(const Line& line, Arguments* args) {
  const Export& e = *line.call;
  // Sized once before pointers are taken into it; growing it later could move the texts and leave
  // those pointers dangling.
  args->host_texts.resize(e.params.size());
  args->pointers.assign(e.params.size(), nullptr);
  size_t next_buffer = 0;
  std::string nulls;
  for (size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    if (p.out) {
      // Buffers are reused from call to call. Should adding one move the vectors, their storage
      // stays where it is, so pointers already handed out for this call hold.
      if (next_buffer == buffers_.size()) buffers_.emplace_back(kBufferSize);
      std::vector<char>& buffer = buffers_[next_buffer++];
      // Without refilling, the previous reply would pass for output of this call.
      std::fill(buffer.begin(), buffer.end(), kSentinel);
      args->pointers[i] = buffer.data();
      continue;
    }
    if (!line.inputs[i]) {
      nulls += " " + std::string(p.name);
      continue;
    }
    std::string value, error;
    if (!Resolve(*line.inputs[i], vars_, &value, &error)) {
      Print("      not called: " + error + "\n");
      return false;
    }
    Print("      in  " + Padded(p.name) + Shown(value) + "\n");
    args->host_texts[i] = ToHostText(value);
    args->pointers[i] = args->host_texts[i].data();
    // Keeps the text from before the host conversion, which is what Remember stores for later
    // lines.
    args->given[std::string(p.name)] = std::move(value);
  }
  if (!nulls.empty()) Print("      null pointers:" + nulls + "\n");
  return true;
}

std::optional<int> Session::Invoke(const Export& e, Arguments* args) {
  const Symbol fn = library_.Find(std::string(e.name).c_str());
  if (fn == nullptr) {
    Print("      not called: the library does not export " + std::string(e.name) + "\n");
    return std::nullopt;
  }
  // The ABI promises only the low byte.
  const int result = e.invoke(fn, args->pointers.data()) & 0xFF;
  Print("    result " + std::to_string(result) + "\n");
  return result;
}

// False when a buffer was written without its NUL.
bool Session::ReadOutputs(const Export& e, const Arguments& args, Written* written) {
  bool well_formed = true;
  written->resize(e.params.size());
  for (size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    if (!p.out) continue;
    const char* begin = args.pointers[i];
    const char* end = begin + kBufferSize;
    // An empty reply still writes its NUL, so it differs from an untouched buffer and is stored as
    // empty text.
    if (std::all_of(begin, end, [](char c) { return c == kSentinel; })) {
      Print("      out " + Padded(p.name) + "(untouched)\n");
      continue;
    }
    const char* nul = std::find(begin, end, '\0');
    if (nul == end) {
      Print("      out " + Padded(p.name) + "(written without a terminating NUL)\n");
      well_formed = false;
      continue;
    }
    std::string text = FromHostText(std::string_view(begin, static_cast<size_t>(nul - begin)));
    Print("      out " + Padded(p.name) + Shown(text) + "\n");
    (*written)[i] = std::move(text);
  }
  return well_formed;
}

bool Session::CheckExpectations(const Line& line, int result, const Written& written) {
  bool as_expected = true;
  for (const Expectation& x : line.expectations) {
    std::string want, error;
    if (!Resolve(x.value, vars_, &want, &error)) {
      Print("    NOT AS EXPECTED: " + error + "\n");
      as_expected = false;
      continue;
    }
    const std::optional<std::string> got =
        x.param == Expectation::kResult ? std::to_string(result) : written[x.param];
    // An equality can expect an unwritten output by naming "(untouched)", and an empty expected
    // value does not match one. A contains check fails on it whatever the expected text.
    const bool ok = x.kind == Expectation::Kind::kEquals
                        ? got.value_or("(untouched)") == want
                        : got && got->find(want) != std::string::npos;
    if (!ok) {
      const char* op = x.kind == Expectation::Kind::kEquals ? "=" : "~=";
      Print("    NOT AS EXPECTED: " + x.name + op + Quote(want) + ", got " +
            Quote(got.value_or("(untouched)")) + "\n");
      as_expected = false;
    }
  }
  return as_expected;
}

void Session::Remember(const Export& e, const Arguments& args, const Written& written) {
  // Inputs are stored too, so a later line can reuse a number this one passed. An output that was
  // not written leaves any older value of that name in place.
  for (const auto& [name, value] : args.given) vars_[name] = value;
  for (size_t i = 0; i < e.params.size(); ++i)
    if (written[i]) vars_[std::string(e.params[i].name)] = *written[i];
}

}  // namespace till
