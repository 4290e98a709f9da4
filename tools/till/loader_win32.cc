// windows.h first: io.h and fcntl.h build on its definitions.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host.h"

namespace till {
namespace {

class Win32Library final : public Library {
 public:
  explicit Win32Library(HMODULE module) : module_(module) {}
  ~Win32Library() override { FreeLibrary(module_); }
  Symbol Find(const char* name) override {
    // The exports are __stdcall with undecorated names; exports.cc gives each its exact type.
    return reinterpret_cast<Symbol>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

std::wstring Widen(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n,
                      nullptr, nullptr);
  return text;
}

}  // namespace

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string* error) {
  // Altered search path: AES.dll is found beside Corvane.dll even when --library points elsewhere.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32Library>(module);
}

std::string DefaultLibraryPath() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string dir(self, n);
  size_t slash = dir.find_last_of("\\/");
  dir.resize(slash == std::string::npos ? 0 : slash + 1);
  return dir + "Corvane.dll";
}

void SetEnvironment(const std::string& name, const std::string& utf8_value) {
  SetEnvironmentVariableW(Widen(name, CP_UTF8).c_str(), Widen(utf8_value, CP_UTF8).c_str());
}

// The till writes UTF-8 itself; text mode would add CRs, and Wine's console in a pipe passes
// bytes through unchanged, so binary stdout is what reaches the terminal or the log.
void PrepareProcess() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string ToHostText(std::string_view utf8) { return Narrow(Widen(utf8, CP_UTF8), CP_ACP); }
std::string FromHostText(std::string_view host) { return Narrow(Widen(host, CP_ACP), CP_UTF8); }

}  // namespace till
