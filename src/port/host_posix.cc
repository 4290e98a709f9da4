// The POSIX side of where the library lives and what it reads at first use.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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

FileRead ReadWholeFile(const std::string& utf8_path, size_t max_bytes, std::string* text) {
  if (utf8_path.empty() || utf8_path.find('\0') != std::string::npos) return FileRead::kMissing;
  int fd;
  do {
    fd = open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::kMissing : FileRead::kFailed;
  struct stat status;
  bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<unsigned long long>(status.st_size) <= max_bytes;
  std::string bytes;
  char buffer[16384];
  while (ok) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || bytes.size() + static_cast<size_t>(got) > max_bytes) ok = false;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (!ok) return FileRead::kFailed;
  *text = std::move(bytes);
  return FileRead::kRead;
}

}  // namespace corvane::port
