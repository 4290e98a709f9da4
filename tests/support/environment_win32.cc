/*
 * Converts names and values to UTF-16 for the Win32 call, where a null value deletes the variable.
 */
#include "port/windows_headers.h"
#include "support/environment.h"

namespace corvane::test {

namespace {

std::wstring Wide(const std::string& utf8) {
  // Length -1 makes the count include the NUL: "ab" gives 3. On failure it is 0, and the result is
  // empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.pop_back();  // the NUL
  return wide;
}

}  // namespace

void SetEnvironment(const char* name, const std::string& utf8_value) {
  SetEnvironmentVariableW(Wide(name).c_str(), Wide(utf8_value).c_str());
}

void UnsetEnvironment(const char* name) { SetEnvironmentVariableW(Wide(name).c_str(), nullptr); }

}  // namespace corvane::test
