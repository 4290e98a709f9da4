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
  std::mt19937 random(device() ^ static_cast<unsigned>(
                                     std::chrono::steady_clock::now().time_since_epoch().count()));
  return std::string(stamp) + std::to_string(1000 + random() % 9000);
}

}  // namespace

Session::Session(Library& library) : library_(library) { vars_["unique"] = UniqueText(); }

bool Session::RunScript(std::string_view text, std::string_view source, int* calls,
                        std::vector<std::string>* failures) {
  std::vector<Line> lines;
  bool good = true;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view row = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    Line line;
    line.number = ++number;
    std::string error;
    if (!ParseLine(row, &line, &error) || !CheckLine(line, &error)) {
      Print(std::string(source) + ":" + std::to_string(number) + ": " + error + "\n");
      good = false;
    } else if (!line.command.empty()) {
      lines.push_back(std::move(line));
    }
  }
  if (!good) return false;

  for (const Line& line : lines) {
    if (line.command == "set") {
      for (const Arg& a : line.args) {
        std::string value, error;
        if (!Resolve(a.value, vars_, &value, &error)) {
          Print(std::string(source) + ":" + std::to_string(line.number) + ": " + error + "\n");
          return false;
        }
        vars_[a.name] = value;
      }
      continue;
    }
    ++*calls;
    if (!Call(line, *calls, source))
      failures->push_back(std::to_string(*calls) + " " + line.command + " (" + std::string(source) +
                          ":" + std::to_string(line.number) + ")");
  }
  return true;
}

bool Session::Call(const Line& line, int step, std::string_view source) {
  const Export& e = *FindExport(line.command);
  Print((step < 10 ? " " : "") + std::to_string(step) + ". " + std::string(e.name) + "   [" +
        std::string(source) + ":" + std::to_string(line.number) + "]\n");

  // Inputs in the host's code page, kept alive for the call; missing ones go as null pointers.
  std::vector<std::string> host_texts(e.params.size());
  std::vector<char*> pointers(e.params.size(), nullptr);
  Variables given;
  while (buffers_.size() < static_cast<size_t>(e.OutCount())) buffers_.emplace_back(kBufferSize);
  size_t next_buffer = 0;
  std::string nulls;
  for (size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    if (p.out) {
      std::vector<char>& buffer = buffers_[next_buffer++];
      std::fill(buffer.begin(), buffer.end(), kSentinel);
      pointers[i] = buffer.data();
      continue;
    }
    auto arg = std::find_if(line.args.begin(), line.args.end(),
                            [&](const Arg& a) { return a.name == p.name; });
    if (arg == line.args.end()) {
      nulls += " " + std::string(p.name);
      continue;
    }
    std::string value, error;
    if (!Resolve(arg->value, vars_, &value, &error)) {
      Print("      not called: " + error + "\n");
      return false;
    }
    Print("      in  " + Padded(p.name) + Shown(value) + "\n");
    host_texts[i] = ToHostText(value);
    pointers[i] = host_texts[i].data();
    given[std::string(p.name)] = std::move(value);
  }

  if (!nulls.empty()) Print("      null pointers:" + nulls + "\n");

  Symbol fn = library_.Find(std::string(e.name).c_str());
  if (fn == nullptr) {
    Print("      not called: the library does not export " + std::string(e.name) + "\n");
    return false;
  }
  // The ABI promises only the low byte.
  int result = e.invoke(fn, pointers.data()) & 0xFF;
  Print("    result " + std::to_string(result) + "\n");

  bool as_expected = true;
  Variables written;
  for (size_t i = 0; i < e.params.size(); ++i) {
    const Param& p = e.params[i];
    if (!p.out) continue;
    const char* begin = pointers[i];
    const char* end = begin + kBufferSize;
    if (std::all_of(begin, end, [](char c) { return c == kSentinel; })) {
      Print("      out " + Padded(p.name) + "(untouched)\n");
      continue;
    }
    const char* nul = std::find(begin, end, '\0');
    if (nul == end) {
      Print("      out " + Padded(p.name) + "(written without a terminating NUL)\n");
      as_expected = false;
      continue;
    }
    std::string text = FromHostText(std::string_view(begin, static_cast<size_t>(nul - begin)));
    Print("      out " + Padded(p.name) + Shown(text) + "\n");
    written[std::string(p.name)] = std::move(text);
  }

  for (const Expectation& x : line.expectations) {
    std::string want, error;
    if (!Resolve(x.value, vars_, &want, &error)) {
      Print("    NOT AS EXPECTED: " + error + "\n");
      as_expected = false;
      continue;
    }
    std::string got;
    bool was_written = true;
    if (x.name == "result") {
      got = std::to_string(result);
    } else if (auto it = written.find(x.name); it != written.end()) {
      got = it->second;
    } else {
      was_written = false;
      got = "(untouched)";
    }
    bool ok = x.kind == Expectation::Kind::kEquals
                  ? got == want
                  : was_written && got.find(want) != std::string::npos;
    const char* op = x.kind == Expectation::Kind::kEquals ? "=" : "~=";
    if (!ok) {
      Print("    NOT AS EXPECTED: " + x.name + op + Quote(want) + ", got " + Quote(got) + "\n");
      as_expected = false;
    }
  }
  if (!line.expectations.empty() && as_expected) Print("    as expected\n");

  // Later lines may refer to anything this call was given or wrote.
  for (auto& [name, value] : given) vars_[name] = value;
  for (auto& [name, value] : written) vars_[name] = value;
  std::fflush(stdout);
  return as_expected;
}

}  // namespace till
