// The console page's files, compiled in from sandbox/console/ by cmake/EmbedConsole.cmake.
#ifndef CORVANE_SANDBOX_CONSOLE_H
#define CORVANE_SANDBOX_CONSOLE_H

#include <string_view>

namespace sandbox {

// The text of the file `name` ("console.html"), empty for a name that is not compiled in.
std::string_view ConsoleFile(std::string_view name);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_CONSOLE_H
