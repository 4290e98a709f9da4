#include "payflow/journal.h"

#include <algorithm>
#include <array>

#include "diag/log.h"
#include "pipeline/crypto.h"
#include "util/bytes.h"

namespace corvane {
namespace {

constexpr std::string_view kHeaderWord = "corvane-journal";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr size_t kKeyBytes = 32;
constexpr size_t kHashDigits = 40;  // HMAC-SHA-1
constexpr std::string_view kNone = "-";

enum class Field { kTradeNo, kText, kFen, kHash, kVerdict, kVersion, kKey };

// The records of each version, as the library writes them. Version 0: the header, which
// only stands first.
struct Shape {
  std::string_view word;
  int version;
  std::vector<Field> fields;  // after the word
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {kHeaderWord, 0, {Field::kVersion, Field::kKey}},
      {"open", 1, {Field::kTradeNo, Field::kText, Field::kText}},
      {"final", 1, {Field::kTradeNo, Field::kVerdict}},
      {"open", 2, {Field::kTradeNo, Field::kText, Field::kText, Field::kFen, Field::kHash}},
      {"final", 2, {Field::kTradeNo, Field::kVerdict}},
  };
  return shapes;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// A number as the library writes it: no sign, no leading zero.
bool Number(std::string_view text, size_t most_digits) {
  return !text.empty() && text.size() <= most_digits && AllDigits(text) &&
         (text.size() == 1 || text[0] != '0');
}
// The host's texts come as C strings: a NUL is none of theirs.
bool NoNul(std::string_view text) { return text.find('\0') == std::string_view::npos; }
bool IsUpperHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

constexpr std::array<Verdict, 2> kFinalVerdicts = {Verdict::kPaid, Verdict::kNotPaid};

std::optional<Verdict> FinalVerdictOf(std::string_view word) {
  for (Verdict verdict : kFinalVerdicts) {
    if (VerdictWord(verdict) == word) return verdict;
  }
  return std::nullopt;
}

// The whole field, as the library writes it. Fen up to 17 digits: FenOf's 15 digits of
// yuan and 2 of fen.
bool Whole(Field field, std::string_view text) {
  switch (field) {
    case Field::kTradeNo:
      return !text.empty() && NoNul(text);
    case Field::kText:
      return NoNul(text);
    case Field::kFen:
      return text == kNone || Number(text, 17);
    case Field::kHash:
      return text == kNone || (text.size() == kHashDigits && IsUpperHex(text));
    case Field::kVerdict:
      return FinalVerdictOf(text).has_value();
    case Field::kVersion:
      return text == std::to_string(FileJournal::kVersion);
    case Field::kKey:
      return text.size() == 2 * kKeyBytes && IsUpperHex(text);
  }
  return false;
}

// A start of the field that a torn write can leave.
bool Start(Field field, std::string_view text) {
  switch (field) {
    case Field::kTradeNo:
    case Field::kText:
      return NoNul(text);
    case Field::kFen:
      return text == kNone || text.empty() || Number(text, 17);
    case Field::kHash:
      return text == kNone || (text.size() <= kHashDigits && IsUpperHex(text));
    case Field::kVerdict:
      return std::any_of(kFinalVerdicts.begin(), kFinalVerdicts.end(),
                         [&](Verdict v) { return VerdictWord(v).starts_with(text); });
    case Field::kVersion:
      return text.empty() || text == std::to_string(FileJournal::kVersion);
    case Field::kKey:
      return text.size() <= 2 * kKeyBytes && IsUpperHex(text);
  }
  return false;
}

bool IsRecord(const Shape& shape, const std::vector<std::string_view>& f) {
  if (f.size() != shape.fields.size() + 1 || f[0] != shape.word) return false;
  for (size_t i = 1; i < f.size(); ++i) {
    if (!Whole(shape.fields[i - 1], f[i])) return false;
  }
  return true;
}

// The start of a record, cut short anywhere (an empty line too).
bool IsStartOf(const Shape& shape, const std::vector<std::string_view>& f) {
  if (f.size() > shape.fields.size() + 1) return false;
  if (f.size() == 1) return shape.word.starts_with(f[0]);
  if (f[0] != shape.word) return false;
  for (size_t i = 1; i + 1 < f.size(); ++i) {
    if (!Whole(shape.fields[i - 1], f[i])) return false;
  }
  return Start(shape.fields[f.size() - 2], f.back());
}

std::string BytesOfHex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(HexDigitValue(hex[i]) * 16 + HexDigitValue(hex[i + 1]));
  }
  return bytes;
}

}  // namespace

std::unique_ptr<FileJournal> FileJournal::Take(const std::string& utf8_path,
                                               port::FileLock* outcome, std::string* unusable) {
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
  const bool at_line_start = text.empty() || text.back() == '\n' || text == kUtf8Bom;
  std::unique_ptr<FileJournal> journal(new FileJournal(std::move(file), at_line_start));
  std::string why;
  if (!journal->Read(text, utf8_path, &why)) {
    *outcome = port::FileLock::kFailed;
    if (unusable) *unusable = std::move(why);
    return nullptr;
  }
  for (const JournalNote& note : journal->notes_) {
    TraceNote({{"journal", utf8_path},
               {"line", std::to_string(note.line)},
               {"crash-leftover", note.what}});
  }
  return journal;
}

std::unique_ptr<FileJournal> FileJournal::FromText(std::string_view text, std::string* unusable) {
  std::unique_ptr<FileJournal> journal(new FileJournal(nullptr, true));
  if (!journal->Read(text, "(text)", unusable)) return nullptr;
  return journal;
}

FileJournal::FileJournal(std::unique_ptr<port::LockedFile> file, bool at_line_start)
    : file_(std::move(file)), at_line_start_(at_line_start), header_on_file_(false) {}

bool FileJournal::Read(std::string_view text, const std::string& path, std::string* unusable) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());  // saved by Notepad
  size_t number = 0;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string newer;
    if (!ReadLine(text.substr(start, end - start), ++number, &newer)) {
      *unusable = !newer.empty()
                      ? "the journal '" + path + "' is of format version " + newer +
                            ", newer than this library reads (" + std::to_string(kVersion) + ")"
                      : "line " + std::to_string(number) + " of the journal '" + path +
                            "' is no journal record (was the file edited or saved by "
                            "another program?)";
      return false;
    }
  }
  if (version_ == 0) {
    // Nothing on file yet (or only what a crash left): a journal of this version, whose
    // header goes out with its first record.
    version_ = kVersion;
    key_.resize(kKeyBytes);
    if (!port::RandomBytes(key_.data(), key_.size())) {
      *unusable = "no random key could be drawn for the new journal '" + path + "'";
      return false;
    }
  } else if (version_ == 1) {
    // Hashes of a key that is nowhere on file: none of them matches a record.
    key_.resize(kKeyBytes);
    port::RandomBytes(key_.data(), key_.size());
  }
  return true;
}

bool FileJournal::ReadLine(std::string_view line, size_t number, std::string* newer) {
  if (line.ends_with('\r')) line.remove_suffix(1);  // saved on Windows
  if (line.starts_with('\0') || line.ends_with('\0')) {
    // Blocks a crash left unwritten read as NULs, before or after what made it.
    notes_.push_back({number, "nul-bytes"});
    const size_t first = line.find_first_not_of('\0');
    if (first == std::string_view::npos) return true;
    line = line.substr(first, line.find_last_not_of('\0') + 1 - first);
  }
  const std::vector<std::string_view> f = Fields(line);
  if (version_ == 0 && f[0] == kHeaderWord && f.size() >= 2 && Number(f[1], 1000)) {
    // Versions as numbers, without leading zeros: a longer one is larger.
    const std::string ours = std::to_string(kVersion);
    if (f[1].size() > ours.size() || (f[1].size() == ours.size() && f[1] > ours)) {
      *newer = f[1];
      return false;
    }
  }
  // A header written again after an append that failed (its bytes may have reached the file
  // all the same) says nothing new.
  if (version_ == kVersion && f[0] == kHeaderWord && line == HeaderLine()) return true;
  // Before the first record: the header, or version 1's records (a header goes out with the
  // first record of its journal, so no record of a later version comes before it).
  const auto fits = [&](const Shape& shape) {
    return version_ == 0 ? shape.version <= 1 : shape.version == version_;
  };
  for (const Shape& shape : Shapes()) {
    if (!fits(shape) || !IsRecord(shape, f)) continue;
    if (shape.version == 0) {
      version_ = kVersion;
      key_ = BytesOfHex(f[2]);
      header_on_file_ = true;
      return true;
    }
    version_ = shape.version;
    if (f[0] == "final") {
      Closed(std::string(f[1]), *FinalVerdictOf(f[2]));
      return true;
    }
    PayOrder order{std::string(f[1]), std::string(f[2]), std::string(f[3])};
    if (version_ == 1) {
      order.fen = FenOf(order.totalFee).value_or(-1);
    } else {
      order.fen = f[4] == kNone ? -1 : std::stoll(std::string(f[4]));
      if (f[5] != kNone) order.code_hash = f[5];
    }
    Opened(order);
    return true;
  }
  const bool torn = std::any_of(Shapes().begin(), Shapes().end(), [&](const Shape& shape) {
    return fits(shape) && IsStartOf(shape, f);
  });
  if (torn) notes_.push_back({number, "torn-record"});
  return torn;
}

void FileJournal::Opened(const PayOrder& order) {
  auto [at, added] = held_.try_emplace(order.tradeNo);
  Held& held = at->second;
  if (!added && !held.entry.final) open_.erase(held.open_at);
  held.entry = JournalEntry{order, std::nullopt};
  held.open_at = open_.insert(open_.end(), order.tradeNo);
}

void FileJournal::Closed(const std::string& trade_no, Verdict verdict) {
  auto [at, added] = held_.try_emplace(trade_no);
  Held& held = at->second;
  if (added) {
    held.entry.order.tradeNo = trade_no;  // a final whose open record is gone
  } else if (!held.entry.final) {
    open_.erase(held.open_at);
  }
  held.entry.final = verdict;
}

std::string FileJournal::HeaderLine() const {
  return std::string(kHeaderWord) + "\t" + std::to_string(kVersion) + "\t" + UpperHex(key_);
}

bool FileJournal::Recordable(const std::string& text) {
  return text.find_first_of("\t\r\n") == std::string::npos;
}

bool FileJournal::Append(const std::string& line) {
  // Whatever the file's last byte, a record starts on a line of its own: a torn last line
  // must not swallow it. A new journal's header goes out with its first record.
  if (!file_) return false;  // read from a text: nothing to write to
  std::string bytes = at_line_start_ ? "" : "\n";
  if (!header_on_file_ && version_ == kVersion) {
    bytes += HeaderLine() + "\n";
  }
  bytes += line + "\n";
  if (!file_->AppendDurably(bytes)) {
    at_line_start_ = false;  // part of it may be there
    return false;
  }
  at_line_start_ = true;
  header_on_file_ = true;
  return true;
}

bool FileJournal::Open(const PayOrder& order) {
  std::string line = "open\t" + order.tradeNo + "\t" + order.channel + "\t" + order.totalFee;
  PayOrder kept = order;
  if (version_ == 1) {
    kept.fen = FenOf(order.totalFee).value_or(-1);
    kept.code_hash.clear();
  } else {
    line += "\t" + (order.fen >= 0 ? std::to_string(order.fen) : std::string(kNone)) + "\t" +
            (order.code_hash.empty() ? std::string(kNone) : order.code_hash);
  }
  // Never a line the reader would refuse: it would make the journal unusable.
  const std::vector<std::string_view> f = Fields(line);
  const bool readable = std::any_of(Shapes().begin(), Shapes().end(), [&](const Shape& shape) {
    return shape.version == version_ && IsRecord(shape, f);
  });
  if (!readable || !Append(line)) return false;
  Opened(kept);
  return true;
}

bool FileJournal::Close(const std::string& trade_no, Verdict verdict) {
  if (!FinalVerdictOf(VerdictWord(verdict)) || trade_no.empty() || !Recordable(trade_no) ||
      !Append("final\t" + trade_no + "\t" + std::string(VerdictWord(verdict)))) {
    return false;
  }
  Closed(trade_no, verdict);
  return true;
}

std::vector<PayOrder> FileJournal::Unfinished() {
  std::vector<PayOrder> open;
  open.reserve(open_.size());
  for (const std::string& trade_no : open_) open.push_back(held_.at(trade_no).entry.order);
  return open;
}

std::optional<JournalEntry> FileJournal::Find(const std::string& trade_no) {
  const auto at = held_.find(trade_no);
  if (at == held_.end()) return std::nullopt;
  return at->second.entry;
}

std::string FileJournal::CodeHash(std::string_view auth_code) {
  return HmacSha1Hex(key_, auth_code);
}

}  // namespace corvane
