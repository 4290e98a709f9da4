#include "port/system_dlls_win32.h"

#include <string>

namespace corvane::port::win32 {
namespace {

// The DLL of that name in the system folder, or null. LOAD_WITH_ALTERED_SEARCH_PATH: the
// DLLs it imports in turn (crypt32's msasn1, say) are looked for beside it, in the system
// folder, not in the application's.
HMODULE LoadSystemDll(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring path(folder, length);
  if (path.back() != L'\\') path.push_back(L'\\');
  path += name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Function>
bool Resolve(HMODULE dll, const char* name, Function* slot) {
  const FARPROC found = GetProcAddress(dll, name);
  // Through a plain function pointer: the address is the function's, whatever its type.
  *slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
  return found != nullptr;
}

#define CORVANE_RESOLVE(name) ok = Resolve(dll, #name, &table->name) && ok;

bool Fill(HMODULE dll, Bcrypt* table) {
  bool ok = true;
  CORVANE_BCRYPT_FUNCTIONS(CORVANE_RESOLVE)
  return ok;
}

bool Fill(HMODULE dll, Crypt32* table) {
  bool ok = true;
  CORVANE_CRYPT32_FUNCTIONS(CORVANE_RESOLVE)
  return ok;
}

#undef CORVANE_RESOLVE

// Never destroyed, like the DLL it points into.
template <class Table>
const Table* Load(const wchar_t* name) {
  const HMODULE dll = LoadSystemDll(name);
  if (!dll) return nullptr;
  auto* table = new Table{};
  if (Fill(dll, table)) return table;
  delete table;
  return nullptr;
}

}  // namespace

const Bcrypt* BcryptDll() {
  static const Bcrypt* const table = Load<Bcrypt>(L"bcrypt.dll");
  return table;
}

const Crypt32* Crypt32Dll() {
  static const Crypt32* const table = Load<Crypt32>(L"crypt32.dll");
  return table;
}

const SecurityFunctionTableW* Sspi() {
  static const SecurityFunctionTableW* const table = []() -> const SecurityFunctionTableW* {
    const HMODULE dll = LoadSystemDll(L"secur32.dll");
    INIT_SECURITY_INTERFACE_W init = nullptr;
    if (!dll || !Resolve(dll, "InitSecurityInterfaceW", &init)) return nullptr;
    const SecurityFunctionTableW* sspi = init();
    // What the TLS client calls: a table without one of them is no table to use.
    const bool whole = sspi && sspi->AcquireCredentialsHandleW &&
                       sspi->InitializeSecurityContextW && sspi->DeleteSecurityContext &&
                       sspi->FreeContextBuffer && sspi->QueryContextAttributesW &&
                       sspi->EncryptMessage && sspi->DecryptMessage && sspi->ApplyControlToken;
    return whole ? sspi : nullptr;
  }();
  return table;
}

}  // namespace corvane::port::win32
