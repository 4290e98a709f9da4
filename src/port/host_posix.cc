// The POSIX side of where the library lives and what it reads at first use (the settings
// file is read as every file the library opens is, see port_common.cc).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "port/port.h"

namespace corvane::port {

std::string LibraryPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return {};
  }
  // A library found through a relative name reads as that name: anchor it.
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  // The host may change its environment while we read it; copy at once.
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace corvane::port
