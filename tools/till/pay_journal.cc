/*
 * Keeps no orders in memory: Open and Close each append one line, and Unfinished rebuilds the list
 * by replaying the file from its start. Append reports success only once the line has been
 * written, flushed, forced to disk and the file closed.
 */
#include "pay_journal.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace till {
namespace {

bool ForceToDisk(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0;
#else
  return fsync(fileno(file)) == 0;
#endif
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

}  // namespace

bool FileJournal::Append(const std::string& line) {
  std::FILE* file = std::fopen(path_.c_str(), "ab");
  if (file == nullptr) return false;
  const std::string text = line + "\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The flush comes before ForceToDisk, which cannot see bytes still in stdio's buffer. With ok on
  // the right, each step runs even after a failure.
  ok = std::fflush(file) == 0 && ok;
  ok = ForceToDisk(file) && ok;
  return std::fclose(file) == 0 && ok;
}

bool FileJournal::Open(const PayOrder& order) {
  return Append("open\t" + order.tradeNo + "\t" + order.channel + "\t" + order.totalFee);
}

bool FileJournal::Close(const std::string& trade_no, Verdict verdict) {
  return Append("final\t" + trade_no + "\t" + std::string(VerdictText(verdict)));
}

std::vector<PayOrder> FileJournal::Unfinished() {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream all;
  // A file that does not exist yet leaves the text empty, so no order is open.
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<PayOrder> open;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::vector<std::string> f = Fields(text.substr(start, end - start));
    if (f.size() == 4 && f[0] == "open") {
      open.push_back({f[1], f[2], f[3]});
    } else if (f.size() == 3 && f[0] == "final") {
      // Lines apply in file order, so a number opened again after its closing is unfinished once
      // more.
      std::erase_if(open, [&](const PayOrder& o) { return o.tradeNo == f[1]; });
    }
  }
  return open;
}

}  // namespace till
