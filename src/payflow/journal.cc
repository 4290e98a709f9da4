#include "payflow/journal.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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
  std::string line = "open\t" + order.tradeNo + "\t" + order.channel + "\t" + order.totalFee;
  // PLACEHOLDER until the journal's own records land: the sale's identity as two more fields.
  if (order.fen >= 0 && !order.code_hash.empty()) {
    line += "\t" + std::to_string(order.fen) + "\t" + order.code_hash;
  }
  return Append(line);
}

bool FileJournal::Close(const std::string& trade_no, Verdict verdict) {
  return Append("final\t" + trade_no + "\t" + std::string(VerdictWord(verdict)));
}

// PLACEHOLDER until the journal's own reader lands: every tradeNo's last open record and its
// final verdict, in the order they were opened.
std::vector<JournalEntry> FileJournal::Entries() const {
  std::vector<JournalEntry> entries;
  size_t start = 0;
  for (size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(text_.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
    const std::vector<std::string> f = Fields(line);
    if ((f.size() == 4 || f.size() == 6) && f[0] == "open") {
      std::erase_if(entries, [&](const JournalEntry& e) { return e.order.tradeNo == f[1]; });
      PayOrder order{f[1], f[2], f[3]};
      if (f.size() == 6) {
        order.fen = std::atoll(f[4].c_str());
        order.code_hash = f[5];
      }
      entries.push_back({order, std::nullopt});
    } else if (f.size() == 3 && f[0] == "final") {
      for (JournalEntry& entry : entries) {
        if (entry.order.tradeNo != f[1]) continue;
        if (f[2] == VerdictWord(Verdict::kPaid)) entry.final = Verdict::kPaid;
        if (f[2] == VerdictWord(Verdict::kNotPaid)) entry.final = Verdict::kNotPaid;
      }
    }
  }
  return entries;
}

std::vector<PayOrder> FileJournal::Unfinished() {
  std::vector<PayOrder> open;
  for (const JournalEntry& entry : Entries()) {
    if (!entry.final) open.push_back(entry.order);
  }
  return open;
}

std::optional<JournalEntry> FileJournal::Find(const std::string& trade_no) {
  for (const JournalEntry& entry : Entries()) {
    if (entry.order.tradeNo == trade_no) return entry;
  }
  return std::nullopt;
}

// PLACEHOLDER until the journal keeps a random key of its own: FNV-1a under a fixed one.
std::string FileJournal::CodeHash(std::string_view auth_code) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : "placeholder-key:" + std::string(auth_code)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int shift = 60; shift >= 0; shift -= 4) text += kHex[(hash >> shift) & 0xf];
  return text;
}

}  // namespace corvane
