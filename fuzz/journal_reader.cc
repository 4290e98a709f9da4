// Any text as a journal: the reader either names the line that stops the flow, or gives
// the orders left open, each once, each under a tradeNo the text holds; and closing each
// of them leaves none open.
//
// TODO(journal): this target is to run against the journal's own reader of a whole text,
// with no file under it. FileJournal reads its file in FileJournal::Take, and a target may
// do no I/O, so until payflow/journal.h has such a reader, ReadJournalText below is a
// stand-in that reads nothing and the target tests nothing of the journal. Replace it with
// the real function (and JournalText with what it returns); the checks stay.
#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.h"
#include "payflow/flow.h"

namespace {

struct JournalText {
  std::vector<corvane::PayOrder> open;  // the orders left open, in the order opened
  int bad_line = 0;                     // the line that stops the flow; 0: none
};

// Stand-in: see the TODO above.
JournalText ReadJournalText(std::string_view) { return {}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const JournalText read = ReadJournalText(text);
  const size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
  FUZZ_CHECK(read.bad_line >= 0 && static_cast<size_t>(read.bad_line) <= lines);
  if (read.bad_line != 0) {
    FUZZ_CHECK(read.open.empty());
    return 0;
  }
  std::set<std::string> trade_nos;
  for (const corvane::PayOrder& order : read.open) {
    FUZZ_CHECK(!order.tradeNo.empty() && text.find(order.tradeNo) != std::string::npos);
    FUZZ_CHECK(trade_nos.insert(order.tradeNo).second);
  }
  // Each open order closed as the journal closes one: none is left open, and the reader
  // still takes the text.
  if (read.open.empty()) return 0;
  std::string closed = text;
  if (!closed.ends_with('\n')) closed += '\n';
  for (const corvane::PayOrder& order : read.open) closed += "final\t" + order.tradeNo + "\tpaid\n";
  const JournalText after = ReadJournalText(closed);
  FUZZ_CHECK(after.bad_line == 0 && after.open.empty());
  return 0;
}
