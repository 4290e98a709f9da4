// Runs script lines against the loaded library and prints what each call did.
#ifndef CORVANE_TILL_SESSION_H
#define CORVANE_TILL_SESSION_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"
#include "script.h"

namespace till {

class Session {
 public:
  explicit Session(Library& library);

  // ${unique}, ${primaryServiceID}, ${libraryVersion} and any values the caller presets; outputs
  // and inputs of each call join them.
  Variables& variables() { return vars_; }

  // Runs the lines of a whole script, parsed and checked beforehand (ParseScript), so a typo
  // late in a script stops it before the first call changes anything on the service.
  // Returns false when a set line names a value not there yet. `failures` gets one entry per
  // call not as expected; `calls` counts the calls made.
  bool Run(const std::vector<Line>& lines, std::string_view source, int* calls,
           std::vector<std::string>* failures);
  // The low byte the last call returned; nothing when it could not be made.
  std::optional<int> last_result() const { return last_result_; }

 private:
  // One call's argument pointers, the host texts they point into, and the inputs in UTF-8.
  struct Arguments {
    std::vector<std::string> host_texts;
    std::vector<char*> pointers;
    Variables given;
  };
  // What a call wrote, by parameter position; nothing for inputs and untouched buffers.
  using Written = std::vector<std::optional<std::string>>;

  bool Call(const Line& line, int step, std::string_view source);
  // Each step prints what it did; false (or nothing) when the call cannot go on as expected.
  bool PassInputs(const Line& line, Arguments* args);
  std::optional<int> Invoke(const Export& e, Arguments* args);
  bool ReadOutputs(const Export& e, const Arguments& args, Written* written);
  bool CheckExpectations(const Line& line, int result, const Written& written);
  // Later lines may refer to anything a call was given or wrote.
  void Remember(const Export& e, const Arguments& args, const Written& written);

  Library& library_;
  Variables vars_;
  std::vector<std::vector<char>> buffers_;
  std::optional<int> last_result_;
};

}  // namespace till

#endif
