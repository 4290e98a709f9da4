// version_resource_check VERSION LIBRARY_VERSION FILE...
//
// Each FILE, beside this program, must carry a VERSIONINFO resource with VERSION (MAJOR.MINOR.
// PATCH) in its numbers and texts, its own file name, a description and the product name;
// Corvane.dll's GetLibraryVersion must say LIBRARY_VERSION. Windows-only: the resource is
// read with the system's own version API.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Added up over all files and the library check; main turns it into the exit status.
int failures = 0;

// Prints passes as well as failures and lets the run go on, so a caller that cannot continue after
// a failure has to return by itself.
void Check(bool good, const std::string& file, const std::string& what, const std::string& got) {
  std::printf("%s %s: %s (%s)\n", good ? "ok  " : "FAIL", file.c_str(), what.c_str(), got.c_str());
  if (!good) ++failures;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; text && *text; ++text) narrow += *text < 128 ? static_cast<char>(*text) : '?';
  return narrow;
}

// Keeps the trailing separator, so callers append a file name directly. If the path had no
// separator, npos + 1 would wrap to 0 and the result would be empty.
std::wstring Folder() {
  wchar_t path[MAX_PATH];
  const DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, size);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// "1.0.0" as the resource's two numbers each: major << 16 | minor, patch << 16 | 0.
bool Numbers(const std::string& version, DWORD* high, DWORD* low) {
  unsigned major, minor, patch;
  char end;
  // The extra %c catches trailing text: 2.3.4 converts three items and passes, 2.3.4x converts
  // four and 2.3 only two, so both are refused. For 2.3.4 the results are 0x00020003 and
  // 0x00040000.
  if (std::sscanf(version.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end) != 3) return false;
  *high = major << 16 | minor;
  *low = patch << 16;
  return true;
}

// A missing or unreadable resource ends the check of this file, and so does a missing translation,
// since the texts cannot be looked up without it. Wrong fixed numbers do not: the texts are still
// checked.
void CheckFile(const std::wstring& folder, const std::string& file, const std::string& version) {
  const std::wstring path = folder + Wide(file);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  Check(size > 0, file, "has a VERSIONINFO resource", std::to_string(GetLastError()));
  if (size == 0) return;
  // The pointers that VerQueryValueW hands out below point into this buffer, so it has to outlive
  // them.
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
    Check(false, file, "resource readable", std::to_string(GetLastError()));
    return;
  }

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  DWORD high = 0, low = 0;
  const bool numbers = Numbers(version, &high, &low);
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      length >= sizeof *fixed && fixed->dwSignature == 0xFEEF04BD) {
    char got[64];
    std::snprintf(got, sizeof got, "%lu.%lu.%lu.%lu / %lu.%lu.%lu.%lu",
                  fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                  fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF,
                  fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xFFFF,
                  fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xFFFF);
    // A version that Numbers could not read fails here, rather than being compared as zeros.
    Check(numbers && fixed->dwFileVersionMS == high && fixed->dwFileVersionLS == low &&
              fixed->dwProductVersionMS == high && fixed->dwProductVersionLS == low,
          file, "file and product version " + version + ".0", got);
  } else {
    Check(false, file, "fixed version numbers", "none");
  }

  WORD* translation = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < 2 * sizeof(WORD)) {
    Check(false, file, "a translation", "none");
    return;
  }
  wchar_t block[64];
  // Text blocks are named by language and code page as four hex digits each, so 0x0409 and 0x04b0
  // give 040904b0. Only the first translation listed is used.
  std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
  // A key that is not there gives an empty string, so it fails like an empty text, even where any
  // text would do.
  const auto text = [&](const wchar_t* key) {
    wchar_t* value = nullptr;
    UINT chars = 0;
    const std::wstring query = block + std::wstring(key);
    return VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars)
               ? Narrow(value)
               : std::string();
  };
  struct Text {
    const wchar_t* key;
    std::string expected;  // empty: any text but the empty one
  };
  const Text texts[] = {{L"FileVersion", version},
                        {L"ProductVersion", version},
                        {L"ProductName", "Corvane"},
                        {L"OriginalFilename", file},
                        {L"FileDescription", ""}};
  for (const Text& t : texts) {
    const std::string got = text(t.key);
    Check(t.expected.empty() ? !got.empty() : got == t.expected, file,
          Narrow(t.key) + (t.expected.empty() ? " given" : " " + t.expected), got);
  }
}

void CheckLibraryVersion(const std::wstring& folder, const std::string& expected) {
  // The full path makes this load the DLL beside the program and not one found along the search
  // path.
  const HMODULE library = LoadLibraryW((folder + L"Corvane.dll").c_str());
  Check(library != nullptr, "Corvane.dll", "loads", std::to_string(GetLastError()));
  if (!library) return;
  using GetLibraryVersion = int(__stdcall*)(char*);
  // The step through void (*)() avoids GCC's warning about casts between unlike function types.
  const auto get_version = reinterpret_cast<GetLibraryVersion>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "GetLibraryVersion")));
  Check(get_version != nullptr, "Corvane.dll", "exports GetLibraryVersion", "");
  if (get_version) {
    char version[64] = "";
    const int result = get_version(version);
    // Only the low byte of the result counts, so the upper bits may hold anything.
    Check((result & 0xFF) == 1 && version == expected, "Corvane.dll",
          "GetLibraryVersion gives " + expected, version);
  }
  FreeLibrary(library);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s VERSION LIBRARY_VERSION FILE...\n", argv[0]);
    return 2;
  }
  const std::wstring folder = Folder();
  // The files are held to VERSION, which has to be three plain numbers. LIBRARY_VERSION is
  // compared as text, so it can carry a suffix such as +custom.
  for (int i = 3; i < argc; ++i) CheckFile(folder, argv[i], argv[1]);
  CheckLibraryVersion(folder, argv[2]);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
