// `corvane-till pay` and `corvane-till pending`: the payment flow wired to the real exports,
// the real clock and a journal file.
#ifndef CORVANE_TILL_PAY_COMMAND_H
#define CORVANE_TILL_PAY_COMMAND_H

#include <string>
#include <vector>

namespace till {

// The words after the command; `library` is loaded only for pay. Exit status: 0 paid,
// 3 not paid, 4 unresolved, 2 usage or load error (pending: 0).
int PayCommand(const std::string& library, const std::vector<std::string>& words);
int PendingCommand(const std::vector<std::string>& words);

}  // namespace till

#endif
