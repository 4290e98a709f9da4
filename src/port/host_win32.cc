// The Windows side of where the library lives and what it reads at first use. Paths and
// the environment are UTF-16 underneath; the rest of the library sees UTF-8.
#include <vector>

#include "port/port.h"
#include "port/windows_headers.h"

namespace corvane::port {

namespace {

// Measures first, then converts into a string of exactly that size. The explicit length keeps a
// terminating NUL out of the count. Empty input returns early because the API rejects a length of
// 0, so an empty result can also mean a failed conversion.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* wide, size_t size) {
  if (size == 0) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace

std::string LibraryPath() {
  HMODULE module = nullptr;
  // The function's own address picks out the module holding this code, DLL or program.
  // UNCHANGED_REFCOUNT takes no reference, so there is no FreeLibrary to balance.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LibraryPath), &module)) {
    return {};
  }
  // Long paths: grow until the name fits.
  std::vector<wchar_t> name(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    // A truncated name returns the full buffer size, so only a smaller n proves the name is whole.
    if (n < name.size()) return Utf8(name.data(), n);
    // Doubling from 260 reaches 16640, then 33280; if even that is too small, the loop gives up.
    if (name.size() >= 32768) return {};
    name.resize(name.size() * 2);
  }
}

std::optional<std::string> EnvironmentVariable(const char* name) {
  const std::wstring wide_name = Wide(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    // A return of 0 means an empty value or a failure, and only the last error tells them apart;
    // clearing it keeps a stale code from being misread.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the NUL: 255 characters fit the first buffer, while 256 return 257
    // and go round again. The loop repeats because the value may grow between calls.
    if (n < value.size()) return Utf8(value.data(), n);
    value.resize(n);  // n: the size needed, its NUL included
  }
}

}  // namespace corvane::port
