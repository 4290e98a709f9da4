// `corvane-till pay` and `corvane-till pending`: the library's own payment flow
// (ResolvePendingPays, TakeMicroPay) run on a journal file.
#ifndef CORVANE_TILL_PAY_COMMAND_H
#define CORVANE_TILL_PAY_COMMAND_H

#include <string>
#include <vector>

namespace till {

// The words after the command. Exit status: 0 paid, 3 not paid, 4 unresolved, 2 usage or
// load error (pending: 0, or 1 when the journal could not be resolved).
int PayCommand(const std::string& library, const std::vector<std::string>& words);
int PendingCommand(const std::string& library, const std::vector<std::string>& words);

}  // namespace till

#endif
