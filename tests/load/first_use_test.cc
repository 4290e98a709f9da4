// Loading the library does nothing but load it: the loader runs DllMain (and a shared
// object's initialisers) under its own lock, where reading the CAs compiled in would call
// into crypt32 or libcrypto. They are read by the first export that needs the library's
// state, and unloading reads nothing either.
//
// The program loads a build with CAs compiled in (CORVANE_LIBRARY) as a host does, and sees
// every call of the function that reads a CA: on Windows it points crypt32's export of
// CryptStringToBinaryA at a counter before the library is loaded, so the library's import
// resolves to it; on Linux the program's own PEM_read_bio_X509 (exported) comes first in
// the lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <openssl/pem.h>
#endif

#ifndef CORVANE_LIBRARY
#error "CORVANE_LIBRARY names the library with CAs compiled in"
#endif

namespace {

std::atomic<int> reads{0};            // calls of the CA reader
std::atomic<int> reads_in_loader{0};  // of those, calls while the loader ran on this thread
thread_local bool in_loader = false;

void CountRead() {
  ++reads;
  if (in_loader) ++reads_in_loader;
}

}  // namespace

#ifdef _WIN32

namespace {

using StringToBinary = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, BYTE*, DWORD*, DWORD*, DWORD*);
StringToBinary real_string_to_binary = nullptr;

BOOL WINAPI CountedStringToBinary(LPCSTR text, DWORD size, DWORD flags, BYTE* out, DWORD* out_size,
                                  DWORD* skip, DWORD* used_flags) {
  CountRead();
  return real_string_to_binary(text, size, flags, out, out_size, skip, used_flags);
}

// Export addresses are 32-bit offsets from the module's base. They wrap around in a 32-bit
// process, so any address can be given; in a 64-bit one the program's code may lie below
// crypt32 or more than 4 GiB away, so the export points at a jump placed just past crypt32's
// image. Returns the offset for `target`, 0 when no such page could be had.
DWORD ExportOffsetTo(BYTE* base, void* target) {
  const auto from = reinterpret_cast<uintptr_t>(base);
  const auto to = reinterpret_cast<uintptr_t>(target);
  if constexpr (sizeof(void*) == 4) {
    return static_cast<DWORD>(to - from);
  } else {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    constexpr uintptr_t kGranule = 0x10000;
    const uintptr_t first =
        (from + nt->OptionalHeader.SizeOfImage + kGranule - 1) & ~(kGranule - 1);
    for (uintptr_t at = first; at - from < 0x40000000; at += kGranule) {
      auto* stub = static_cast<BYTE*>(VirtualAlloc(
          reinterpret_cast<void*>(at), 16, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
      if (!stub) continue;
      // jmp qword ptr [rip + 0], then the absolute address it reads.
      const BYTE jump[6] = {0xFF, 0x25, 0, 0, 0, 0};
      std::memcpy(stub, jump, sizeof jump);
      std::memcpy(stub + sizeof jump, &to, sizeof to);
      FlushInstructionCache(GetCurrentProcess(), stub, 16);
      return static_cast<DWORD>(reinterpret_cast<uintptr_t>(stub) - from);
    }
    return 0;
  }
}

// Points crypt32's export of CryptStringToBinaryA at CountedStringToBinary; modules loaded
// from then on import the counter.
bool CountCaReads() {
  auto* const base = reinterpret_cast<BYTE*>(LoadLibraryW(L"crypt32.dll"));
  if (!base) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  auto* const functions = reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions);
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    if (std::strcmp(reinterpret_cast<const char*>(base + names[i]), "CryptStringToBinaryA") != 0) {
      continue;
    }
    DWORD* const slot = &functions[ordinals[i]];
    real_string_to_binary = reinterpret_cast<StringToBinary>(base + *slot);
    const DWORD counter = ExportOffsetTo(base, reinterpret_cast<void*>(&CountedStringToBinary));
    if (counter == 0) return false;
    DWORD protection;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return false;
    *slot = counter;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
  }
  return false;
}

using Module = HMODULE;
Module Load() { return LoadLibraryA(CORVANE_LIBRARY); }
void Unload(Module module) { FreeLibrary(module); }
void* Find(Module module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
using SetTokenEx = int(__stdcall*)(const char*, const char*, const char*, const char*);
using GetLibraryVersion = int(__stdcall*)(char*);
void SetConfig(const char* path) { SetEnvironmentVariableA("CORVANE_CONFIG", path); }

}  // namespace

#else

// Reads no certificate: what the library trusts does not matter here (libcrypto is loaded in
// the library's own scope, out of this program's reach).
extern "C" __attribute__((visibility("default"))) X509* PEM_read_bio_X509(BIO*, X509**,
                                                                          pem_password_cb*, void*) {
  CountRead();
  return nullptr;
}

namespace {

bool CountCaReads() { return true; }

using Module = void*;
Module Load() { return dlopen(CORVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
void Unload(Module module) { dlclose(module); }
void* Find(Module module, const char* name) { return dlsym(module, name); }
using SetTokenEx = int (*)(const char*, const char*, const char*, const char*);
using GetLibraryVersion = int (*)(char*);
void SetConfig(const char* path) {
  if (path) {
    setenv("CORVANE_CONFIG", path, 1);
  } else {
    unsetenv("CORVANE_CONFIG");
  }
}

}  // namespace

#endif

namespace {

// Loads and unloads with the loader's work marked.
Module LoadMarked() {
  in_loader = true;
  const Module module = Load();
  in_loader = false;
  return module;
}
void UnloadMarked(Module module) {
  in_loader = true;
  Unload(module);
  in_loader = false;
}

class FirstUse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(CountCaReads()); }
  void SetUp() override { reads = reads_in_loader = 0; }
};

TEST_F(FirstUse, LoadingAndUnloadingWithoutACallReadsNothing) {
  const Module module = LoadMarked();
  ASSERT_TRUE(module);
  UnloadMarked(module);
  EXPECT_EQ(reads, 0);
}

TEST_F(FirstUse, TheFirstCallReadsTheCompiledInCasOutsideTheLoader) {
  const Module module = LoadMarked();
  ASSERT_TRUE(module);
  EXPECT_EQ(reads, 0) << "read while loading";
  const auto set_token = reinterpret_cast<SetTokenEx>(Find(module, "SetTokenEx"));
  ASSERT_TRUE(set_token);
  EXPECT_EQ(set_token("A", "R", "K", "7200"), 1);
  const int first = reads;
  EXPECT_GT(first, 0) << "the first call that needs the state reads the CAs";
  EXPECT_EQ(set_token("A", "R", "K", "7200"), 1);
  EXPECT_EQ(reads, first) << "once";
  UnloadMarked(module);
  EXPECT_EQ(reads_in_loader, 0);
}

// The version needs no state: it reads nothing. This build's endpoint is not the default's,
// so it says so.
TEST_F(FirstUse, TheVersionReadsNothingAndMarksTheBuildsOwnSettings) {
  const Module module = LoadMarked();
  ASSERT_TRUE(module);
  const auto get_version = reinterpret_cast<GetLibraryVersion>(Find(module, "GetLibraryVersion"));
  ASSERT_TRUE(get_version);
  char version[64] = "";
  EXPECT_EQ(get_version(version), 1);
  EXPECT_STREQ(version, CORVANE_VERSION "+custom");
  EXPECT_EQ(reads, 0);
  UnloadMarked(module);
}

// The first call of a process is in the log: the settings are read (and the log set up)
// before the call is traced. The log starts with its header line.
TEST_F(FirstUse, TheFirstCallIsInTheLog) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "corvane_first_use_log";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string settings = (folder / "corvane.ini").string();
  const std::string log = (folder / "corvane.log").string();
  std::ofstream(settings) << "[log]\nlevel=calls\nfile=" << log << "\n";
  SetConfig(settings.c_str());
  const Module module = LoadMarked();
  ASSERT_TRUE(module);
  const auto set_token = reinterpret_cast<SetTokenEx>(Find(module, "SetTokenEx"));
  ASSERT_TRUE(set_token);
  EXPECT_EQ(set_token("A", "R", "K", "7200"), 1);
  UnloadMarked(module);
  SetConfig(nullptr);
  std::ifstream in(log);
  std::string header, call, more;
  std::getline(in, header);
  std::getline(in, call);
  EXPECT_FALSE(std::getline(in, more)) << more;
  EXPECT_NE(header.find(" library version=" CORVANE_VERSION), std::string::npos) << header;
  EXPECT_NE(header.find(" settings=" + settings + " endpoint=https://localhost:8810 proxy=-"),
            std::string::npos)
      << header;
  EXPECT_NE(call.find(" SetTokenEx sent=- "), std::string::npos) << call;
  in.close();
  std::filesystem::remove_all(folder);
}

}  // namespace
