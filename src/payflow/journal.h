// The journal as a file of one line per event, held under a lock for as long as a flow
// works on it, and appended and forced to disk before the step that depends on it.
#ifndef CORVANE_PAYFLOW_JOURNAL_H
#define CORVANE_PAYFLOW_JOURNAL_H

#include <memory>
#include <string>
#include <vector>

#include "payflow/flow.h"
#include "port/port.h"

namespace corvane {

// Lines, tab-separated: "open NO CHANNEL FEE" and "final NO VERDICT". A last line without
// its newline (a crash or a full disk cut it short) counts for nothing, and the next record
// starts on a line of its own after it.
class FileJournal final : public Journal {
 public:
  // Opens and locks the file at utf8_path, creating it when missing, and reads it. Null
  // unless *outcome is kTaken (kFailed also when it cannot be read).
  static std::unique_ptr<FileJournal> Take(const std::string& utf8_path, port::FileLock* outcome);

  bool Open(const PayOrder& order) override;
  bool Close(const std::string& trade_no, Verdict verdict) override;
  std::vector<PayOrder> Unfinished() override;
  std::optional<JournalEntry> Find(const std::string& trade_no) override;
  std::string CodeHash(std::string_view auth_code) override;

  // Texts a record cannot hold: they would break its line.
  static bool Recordable(const std::string& text);

 private:
  FileJournal(std::unique_ptr<port::LockedFile> file, std::string text);
  bool Append(const std::string& line);
  std::vector<JournalEntry> Entries() const;

  std::unique_ptr<port::LockedFile> file_;
  std::string text_;  // what the file holds, as far as this journal knows
  bool at_line_start_;
};

}  // namespace corvane

#endif
