// The system DLLs that Windows does not keep among its KnownDLLs, loaded by their full path
// under the system folder: a plain import of bcrypt, crypt32 or secur32 is looked for in the
// application's folder first, where anyone who can write there could plant one. The PE's
// dependent-load flags would say the same, but only Windows 10 1607 and later honour them,
// and LOAD_LIBRARY_SEARCH_SYSTEM32 needs an update on Windows 7; a full path works on all.
// Kernel32, advapi32, ole32 and ws2_32 are KnownDLLs on every Windows a till runs (7 on),
// so they stay plain imports (tests/check_hardening.cmake holds the list).
#ifndef CORVANE_PORT_SYSTEM_DLLS_WIN32_H
#define CORVANE_PORT_SYSTEM_DLLS_WIN32_H

#include "port/windows_headers.h"

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// clang-format off
#include <wincrypt.h>
#include <security.h>
// clang-format on

namespace corvane::port::win32 {

// The functions the port takes from each DLL: one list, which gives both the table's
// members and what is looked up.
// clang-format off
#define CORVANE_BCRYPT_FUNCTIONS(X) \
  X(BCryptOpenAlgorithmProvider)    \
  X(BCryptCloseAlgorithmProvider)   \
  X(BCryptSetProperty)              \
  X(BCryptGetProperty)              \
  X(BCryptCreateHash)               \
  X(BCryptHashData)                 \
  X(BCryptFinishHash)               \
  X(BCryptDestroyHash)              \
  X(BCryptGenerateSymmetricKey)     \
  X(BCryptDestroyKey)               \
  X(BCryptEncrypt)                  \
  X(BCryptDecrypt)                  \
  X(BCryptGenRandom)

#define CORVANE_CRYPT32_FUNCTIONS(X)  \
  X(CertOpenStore)                    \
  X(CertCloseStore)                   \
  X(CertAddStoreToCollection)         \
  X(CertAddEncodedCertificateToStore) \
  X(CertEnumCertificatesInStore)      \
  X(CertCreateCertificateContext)     \
  X(CertFreeCertificateContext)       \
  X(CertGetNameStringW)               \
  X(CertFindExtension)                \
  X(CertGetCertificateChain)          \
  X(CertFreeCertificateChain)         \
  X(CertVerifyCertificateChainPolicy) \
  X(CryptDecodeObjectEx)              \
  X(CryptStringToBinaryA)
// clang-format on

#define CORVANE_SYSTEM_DLL_POINTER(name) decltype(&::name) name;
struct Bcrypt {
  CORVANE_BCRYPT_FUNCTIONS(CORVANE_SYSTEM_DLL_POINTER)
};
struct Crypt32 {
  CORVANE_CRYPT32_FUNCTIONS(CORVANE_SYSTEM_DLL_POINTER)
};
#undef CORVANE_SYSTEM_DLL_POINTER

// Each table is loaded on first use, once per process, and kept (the DLL is never freed:
// freeing it while a DLL detaches would run under the loader lock). Null when the DLL or
// one of its functions cannot be had; the callers fail as they would on the function's
// own failure.
const Bcrypt* BcryptDll();
const Crypt32* Crypt32Dll();
// SSPI's whole table, from secur32's one export InitSecurityInterfaceW.
const SecurityFunctionTableW* Sspi();

}  // namespace corvane::port::win32

#endif
