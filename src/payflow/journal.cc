#include "payflow/journal.h"

#include <algorithm>

namespace corvane {
namespace {

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

std::unique_ptr<FileJournal> FileJournal::Take(const std::string& utf8_path,
                                               port::FileLock* outcome) {
  std::unique_ptr<port::LockedFile> file = port::OpenLockedFile(utf8_path, outcome);
  if (!file) return nullptr;
  std::string text;
  // Far beyond years of a till's sales, yet read whole on every call without running a host
  // out of memory: a file past it is no journal this library wrote, and nothing is sent.
  constexpr size_t kMaxBytes = size_t{64} << 20;
  if (file->ReadAll(kMaxBytes, &text) != port::FileRead::kRead) {
    *outcome = port::FileLock::kFailed;
    return nullptr;
  }
  return std::unique_ptr<FileJournal>(new FileJournal(std::move(file), std::move(text)));
}

FileJournal::FileJournal(std::unique_ptr<port::LockedFile> file, std::string text)
    : file_(std::move(file)),
      text_(std::move(text)),
      at_line_start_(text_.empty() || text_.back() == '\n') {}

bool FileJournal::Recordable(const std::string& text) {
  return text.find_first_of("\t\r\n") == std::string::npos;
}

bool FileJournal::Append(const std::string& line) {
  // Whatever the file's last byte, a record starts on a line of its own: a torn last line
  // must not swallow it.
  const std::string bytes = (at_line_start_ ? "" : "\n") + line + "\n";
  if (!file_->AppendDurably(bytes)) {
    at_line_start_ = false;  // part of it may be there
    return false;
  }
  text_ += bytes;
  at_line_start_ = true;
  return true;
}

bool FileJournal::Open(const PayOrder& order) {
  return Append("open\t" + order.tradeNo + "\t" + order.channel + "\t" + order.totalFee);
}

bool FileJournal::Close(const std::string& trade_no, Verdict verdict) {
  return Append("final\t" + trade_no + "\t" + std::string(VerdictWord(verdict)));
}

std::vector<PayOrder> FileJournal::Unfinished() {
  std::vector<PayOrder> open;
  size_t start = 0;
  for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(text_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
    const std::vector<std::string> f = Fields(line);
    if (f.size() == 4 && f[0] == "open") {
      std::erase_if(open, [&](const PayOrder& o) { return o.tradeNo == f[1]; });
      open.push_back({f[1], f[2], f[3]});
    } else if (f.size() == 3 && f[0] == "final") {
      std::erase_if(open, [&](const PayOrder& o) { return o.tradeNo == f[1]; });
    }
  }
  return open;
}

// TODO(journal): the records' identity and the journal's key.
std::optional<JournalEntry> FileJournal::Find(const std::string& trade_no) {
  for (const PayOrder& order : Unfinished()) {
    if (order.tradeNo == trade_no) return JournalEntry{order, std::nullopt};
  }
  return std::nullopt;
}

std::string FileJournal::CodeHash(std::string_view) { return {}; }

}  // namespace corvane
