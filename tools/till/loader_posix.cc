#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>

#include "host.h"

namespace till {
namespace {

class PosixLibrary final : public Library {
 public:
  explicit PosixLibrary(void* handle) : handle_(handle) {}
  ~PosixLibrary() override { dlclose(handle_); }
  Symbol Find(const char* name) override { return reinterpret_cast<Symbol>(dlsym(handle_, name)); }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string* error) {
  // RTLD_NOW: a library with a missing dependency should fail here, not in the middle of a sale.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "dlopen failed";
    return nullptr;
  }
  return std::make_unique<PosixLibrary>(handle);
}

std::string DefaultLibraryPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "./libcorvane.so";
  std::string dir(self, static_cast<size_t>(n));
  dir.resize(dir.rfind('/') + 1);
  return dir + "libcorvane.so";
}

// The library reads LC_CTYPE to know the host's character set, as a real host would set it.
void SetEnvironment(const std::string& name, const std::string& utf8_value) {
  setenv(name.c_str(), utf8_value.c_str(), 1);
}

void PrepareProcess() { std::setlocale(LC_ALL, ""); }

// UTF-8 locales (and the C locale) are what the till is run under; texts pass as they are.
std::string ToHostText(std::string_view utf8) { return std::string(utf8); }
std::string FromHostText(std::string_view host) { return std::string(host); }

}  // namespace till
