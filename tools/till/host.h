// The few things the till needs from the operating system, one file per port
// (loader_posix.cc, loader_win32.cc); everything else in the till is portable.
#ifndef CORVANE_TILL_HOST_H
#define CORVANE_TILL_HOST_H

#include <memory>
#include <string>
#include <string_view>

#include "abi/export_calls.h"

namespace till {

using corvane::table::Symbol;

class Library {
 public:
  virtual ~Library() = default;
  // Null when the library has no such export.
  virtual Symbol Find(const char* name) = 0;
};

// Loads the library the way a cashier's program does; on failure returns null and says why.
std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string* error);

// libcorvane.so / Corvane.dll beside the running executable.
std::string DefaultLibraryPath();

// Sets an environment variable of this process, where the library it loads reads it
// (on Windows through SetEnvironmentVariableW, the value UTF-8).
void SetEnvironment(const std::string& name, const std::string& utf8_value);

// Called first thing in main: locale on POSIX, byte-exact stdout on Windows.
void PrepareProcess();

// The library speaks the host's ANSI code page; the till's own texts and its console are UTF-8.
std::string ToHostText(std::string_view utf8);
std::string FromHostText(std::string_view host);

}  // namespace till

#endif
