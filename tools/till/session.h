// Runs script lines against the loaded library and prints what each call did.
#ifndef CORVANE_TILL_SESSION_H
#define CORVANE_TILL_SESSION_H

#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "script.h"

namespace till {

class Session {
 public:
  explicit Session(Library& library);

  // ${unique} and any values the caller presets; outputs and inputs of each call join them.
  Variables& variables() { return vars_; }

  // Parses and checks the whole text first, so a typo late in a script stops it before the
  // first call changes anything on the service. Returns false on such a script error.
  // `failures` gets one entry per call not as expected; `calls` counts the calls made.
  bool RunScript(std::string_view text, std::string_view source, int* calls,
                 std::vector<std::string>* failures);

 private:
  bool Call(const Line& line, int step, std::string_view source);

  Library& library_;
  Variables vars_;
  std::vector<std::vector<char>> buffers_;
};

}  // namespace till

#endif
