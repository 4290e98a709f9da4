// The journal as a file of one line per event, held under a lock for as long as a flow
// works on it, and appended and forced to disk before the step that depends on it.
#ifndef CORVANE_PAYFLOW_JOURNAL_H
#define CORVANE_PAYFLOW_JOURNAL_H

#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "payflow/flow.h"
#include "port/port.h"

namespace corvane {

// Something a crash left in the journal, which reading took in its stride (and wrote to the
// diagnostic log).
struct JournalNote {
  size_t line;            // counted from 1
  std::string_view what;  // "torn-record": the start of a record, skipped; "nul-bytes":
                          // a run of NULs around what the line holds, dropped
};

// Lines of tab-separated fields. Version 2, the one written, starts with the header
// "corvane-journal 2 KEY" (KEY: 64 upper-case hex digits, the random key of CodeHash), then
// "open NO CHANNEL FEE FEN HASH" (FEN the amount in fen, HASH the payment code's keyed hash;
// "-" for none) and "final NO VERDICT". A file without the header is version 1: "open NO
// CHANNEL FEE" and "final NO VERDICT"; it is read and appended to in its own format (the
// header can only stand first, and a library of version 1 still reads the file), so its
// records carry no fen or hash.
//
// Read strictly, so that no sale disappears in silence: besides a leading UTF-8 byte-order
// mark and CR before a line's end, only what a crash can leave is taken (a last line
// without its newline counts for nothing; the start of a record, or a run of NULs before
// or after a line's record, is noted and skipped). Any other line that is not a record
// makes the journal unusable, and so does a header of a newer version.
class FileJournal final : public Journal {
 public:
  static constexpr int kVersion = 2;

  // Opens and locks the file at utf8_path, creating it when missing, and reads it. Null
  // unless *outcome is kTaken (kFailed also when it cannot be read or is unusable; then
  // *unusable, when given, says why for a person, naming the file, and the line if any).
  static std::unique_ptr<FileJournal> Take(const std::string& utf8_path, port::FileLock* outcome,
                                           std::string* unusable = nullptr);

  // What a text holds as a journal, read as Take reads a file but with no file under it (for
  // the fuzz target): null, *unusable saying why, when it is unusable. Open and Close fail.
  static std::unique_ptr<FileJournal> FromText(std::string_view text, std::string* unusable);

  bool Open(const PayOrder& order) override;
  bool Close(const std::string& trade_no, Verdict verdict) override;
  std::vector<PayOrder> Unfinished() override;
  std::optional<JournalEntry> Find(const std::string& trade_no) override;
  // HMAC-SHA-1 under the journal's key, hex. A version-1 journal keeps no hashes: its key
  // lives for this object only, so no hash of it equals one on file (all empty there).
  std::string CodeHash(std::string_view auth_code) override;

  // The format of the file: 1 or kVersion.
  int version() const { return version_; }
  const std::vector<JournalNote>& notes() const { return notes_; }

  // Texts a record cannot hold: they would break its line.
  static bool Recordable(const std::string& text);

 private:
  struct Held {
    JournalEntry entry;
    std::list<std::string>::iterator open_at;  // into open_, while entry.final is empty
  };

  FileJournal(std::unique_ptr<port::LockedFile> file, bool at_line_start);
  // Builds the index from the file's text; false, *unusable saying why, when it is unusable.
  bool Read(std::string_view text, const std::string& path, std::string* unusable);
  // Takes one line (without its newline); false when it is no record and no crash's leftover
  // (*newer then names the version of a newer header).
  bool ReadLine(std::string_view line, size_t number, std::string* newer);
  std::string HeaderLine() const;
  void Opened(const PayOrder& order);
  void Closed(const std::string& trade_no, Verdict verdict);
  bool Append(const std::string& line);

  std::unique_ptr<port::LockedFile> file_;
  bool at_line_start_;
  int version_ = 0;      // 0 while reading and no record was met
  bool header_on_file_;  // false for a new journal until its first record
  std::string key_;      // raw bytes
  std::unordered_map<std::string, Held> held_;
  std::list<std::string> open_;  // tradeNos opened and not closed, in the order opened
  std::vector<JournalNote> notes_;
};

}  // namespace corvane

#endif
