/*
 * Turns texts of the form OPERATION=KIND[:VALUE][*N|*all] into fault rules and keeps them in a
 * table that hands out one fault per request for an operation. Parsing, printing and the error
 * messages all draw on one table of kinds, so names and ranges agree. Rules stay in the order they
 * were added, and a counted rule disappears once its count is used up. Each access to the rule
 * list holds the table's mutex.
 */
#include "faults.h"

#include <charconv>
#include <stdexcept>

#include "operations.h"

namespace sandbox {
namespace {

// Each kind once: its name, whether the operation still runs, and its value's range
// (most 0: it takes no value).
struct KindRow {
  FaultKind kind;
  std::string_view name;
  bool carries_out;
  int least, most;
  std::string_view value_name;
};

constexpr KindRow kKinds[] = {
    {FaultKind::kDropReply, "drop-reply", true, 0, 0, ""},
    {FaultKind::kReset, "reset", false, 0, 0, ""},
    {FaultKind::kDelay, "delay", true, 1, 3600, "SECONDS"},
    {FaultKind::kHttp, "http", false, 200, 599, "CODE"},
    {FaultKind::kGarbage, "garbage", true, 0, 0, ""},
    {FaultKind::kStatus, "status", true, 1, 99999, "CODE"},
    {FaultKind::kIgnore, "ignore", false, 0, 0, ""},
};

constexpr int kMostCount = 1000000;

const KindRow& RowOf(FaultKind kind) {
  for (const KindRow& row : kKinds) {
    if (row.kind == kind) return row;
  }
  // A kind without a row reads as drop-reply, so a new FaultKind needs its own row in kKinds.
  return kKinds[0];
}

const KindRow* FindKind(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string KindNames() {
  std::string names;
  for (const KindRow& row : kKinds) {
    if (!names.empty()) names += ", ";
    names += row.name;
    if (row.most > 0) names += ":" + std::string(row.value_name);
  }
  return names;
}

// Being noreturn, it lets ParseFaultRule use a looked-up row right after the null check.
[[noreturn]] void Invalid(std::string_view text, const std::string& why) {
  throw std::invalid_argument("fault '" + std::string(text) + "': " + why);
}

// A decimal number from least to most, or nothing.
std::optional<int> Number(std::string_view text, int least, int most) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is no digit, so "5x" fails on stop != end; a
  // number too large for int comes back as an error.
  if (text.empty() || error != std::errc() || stop != end || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool Fault::CarriesOut() const { return RowOf(kind).carries_out; }

std::string Fault::Text() const {
  const KindRow& row = RowOf(kind);
  std::string text(row.name);
  if (row.most > 0) text += ":" + std::to_string(value);
  return text;
}

// The count is written even when it is 1, as in "delay:5*1" after the equals sign.
std::string FaultRule::Text() const {
  return operation + "=" + fault.Text() + "*" +
         (count == kEvery ? std::string("all") : std::to_string(count));
}

FaultRule ParseFaultRule(std::string_view text) {
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) Invalid(text, "expected OPERATION=KIND[*N|*all]");
  FaultRule rule;
  rule.operation = text.substr(0, equals);
  if (FindOperation(rule.operation) == nullptr) {
    Invalid(text, "unknown operation '" + rule.operation + "'");
  }
  std::string_view kind = text.substr(equals + 1);
  // The count comes off before the value is read: "delay:5*3" gives the count 3 and leaves
  // "delay:5", whose value is then a plain number.
  if (size_t star = kind.find('*'); star != std::string_view::npos) {
    std::string_view count = kind.substr(star + 1);
    kind = kind.substr(0, star);
    // The least count is 1 because Take decrements before it compares with 0.
    std::optional<int> number = Number(count, 1, kMostCount);
    if (count == "all") {
      rule.count = FaultRule::kEvery;
    } else if (number) {
      rule.count = *number;
    } else {
      Invalid(text, "the count after '*' is 'all' or a number from 1 to " +
                        std::to_string(kMostCount) + ", not '" + std::string(count) + "'");
    }
  }
  size_t colon = kind.find(':');
  std::string name(kind.substr(0, colon));
  const KindRow* row = FindKind(name);
  if (row == nullptr) Invalid(text, "unknown kind '" + name + "', expected " + KindNames());
  rule.fault.kind = row->kind;
  // Even a bare colon is refused here, as in "reset:".
  if (row->most == 0) {
    if (colon != std::string_view::npos) Invalid(text, name + " takes no value");
    return rule;
  }
  std::optional<int> value;
  if (colon != std::string_view::npos)
    value = Number(kind.substr(colon + 1), row->least, row->most);
  // A missing value and one out of range end in the same message.
  if (!value) {
    Invalid(text, name + ":" + std::string(row->value_name) + " needs " +
                      std::string(row->value_name) + " from " + std::to_string(row->least) +
                      " to " + std::to_string(row->most));
  }
  rule.fault.value = *value;
  return rule;
}

void FaultTable::Add(FaultRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

void FaultTable::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::vector<FaultRule> FaultTable::Rules() const {
  std::lock_guard lock(mutex_);
  return rules_;
}

// The first rule for the operation wins: "*2" followed by "*all" gives the first fault twice, then
// the second until Clear. A rule added behind an "*all" for the same operation is not reached.
std::optional<Fault> FaultTable::Take(std::string_view operation) {
  std::lock_guard lock(mutex_);
  for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
    if (rule->operation != operation) continue;
    // Copied out first, since erase destroys the rule it came from.
    Fault fault = rule->fault;
    if (rule->count != FaultRule::kEvery && --rule->count == 0) rules_.erase(rule);
    return fault;
  }
  return std::nullopt;
}

}  // namespace sandbox
