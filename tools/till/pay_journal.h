// The journal as a file of one line per event, appended and forced to disk before the
// call that depends on it returns.
#ifndef CORVANE_TILL_PAY_JOURNAL_H
#define CORVANE_TILL_PAY_JOURNAL_H

#include <string>
#include <vector>

#include "pay_flow.h"

namespace till {

// Lines, tab-separated: "open NO CHANNEL FEE" and "final NO VERDICT". A line cut short
// by a crash has no newline and counts for nothing.
class FileJournal final : public Journal {
 public:
  explicit FileJournal(std::string path) : path_(std::move(path)) {}

  bool Open(const PayOrder& order) override;
  bool Close(const std::string& trade_no, Verdict verdict) override;
  std::vector<PayOrder> Unfinished() override;

 private:
  bool Append(const std::string& line);

  std::string path_;
};

}  // namespace till

#endif
