// Any text as a journal: the reader either refuses it, naming why, or gives the orders left
// open, each once, each under a tradeNo the text holds; and closing each of them as the
// journal closes one leaves none open and the text still readable.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "payflow/journal.h"

namespace {

// The orders a text leaves open; nothing when the text is no journal.
std::optional<std::vector<corvane::PayOrder>> OpenOrders(std::string_view text) {
  std::string unusable;
  const std::unique_ptr<corvane::FileJournal> journal =
      corvane::FileJournal::FromText(text, &unusable);
  if (!journal) {
    FUZZ_CHECK(!unusable.empty());
    return std::nullopt;
  }
  return journal->Unfinished();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<corvane::PayOrder>> open = OpenOrders(text);
  if (!open || open->empty()) return 0;
  std::set<std::string> trade_nos;
  for (const corvane::PayOrder& order : *open) {
    FUZZ_CHECK(!order.tradeNo.empty() && text.find(order.tradeNo) != std::string::npos);
    FUZZ_CHECK(trade_nos.insert(order.tradeNo).second);
  }
  // A last line without its newline counts for nothing, and what a crash did not leave
  // there may stop a later read once a record follows it: close only after whole lines.
  if (!text.ends_with('\n')) return 0;
  std::string closed = text;
  for (const corvane::PayOrder& order : *open) closed += "final\t" + order.tradeNo + "\tpaid\n";
  const std::optional<std::vector<corvane::PayOrder>> after = OpenOrders(closed);
  FUZZ_CHECK(after && after->empty());
  return 0;
}
