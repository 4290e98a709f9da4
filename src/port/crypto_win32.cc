// Windows side of the port's crypto primitives, CNG (BCrypt): a library of its own, so that
// the AES component links this and nothing else of the port.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "port/port.h"
#include "port/system_dlls_win32.h"

namespace corvane::port {
namespace {

// Algorithm handles are opened once and shared: CNG allows that across threads, and opening
// a provider costs far more than hashing a request. They live as long as the process:
// closing them while a DLL detaches would run under the loader lock.
struct Providers {
  // bcrypt.dll from the system folder; without it, no handle is opened.
  const win32::Bcrypt* const dll = win32::BcryptDll();
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  BCRYPT_ALG_HANDLE aes_cbc = nullptr;
  Providers() {
    if (!dll) return;
    if (dll->BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) {
      sha1 = nullptr;
    }
    if (dll->BCryptOpenAlgorithmProvider(&aes_cbc, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0) {
      aes_cbc = nullptr;
    } else if (dll->BCryptSetProperty(
                   aes_cbc, BCRYPT_CHAINING_MODE,
                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                   sizeof(BCRYPT_CHAIN_MODE_CBC), 0) != 0) {
      dll->BCryptCloseAlgorithmProvider(aes_cbc, 0);
      aes_cbc = nullptr;
    }
  }
};

Providers& Cng() {
  static Providers* providers = new Providers;  // deliberately never destroyed, see above
  return *providers;
}

// Reached only with a handle, and handles exist only when the DLL does.
const win32::Bcrypt& Api() { return *Cng().dll; }

DWORD ObjectLength(BCRYPT_HANDLE alg) {
  DWORD length = 0, got = 0;
  if (Api().BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length),
                              sizeof length, &got, 0) != 0) {
    return 0;
  }
  return length;
}

}  // namespace

Sha1Digest Sha1(std::string_view data) {
  Sha1Digest digest{};
  const BCRYPT_ALG_HANDLE alg = Cng().sha1;
  if (!alg) return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  try {
    std::vector<UCHAR> object(ObjectLength(alg) + 1);
    if (Api().BCryptCreateHash(alg, &hash, object.data(), static_cast<ULONG>(object.size() - 1),
                               nullptr, 0, 0) != 0) {
      return digest;
    }
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
      const ULONG chunk = left > (1u << 30) ? (1u << 30) : static_cast<ULONG>(left);
      ok =
          Api().BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(p)), chunk, 0) == 0;
      p += chunk;
      left -= chunk;
    }
    if (!ok ||
        Api().BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
      digest.fill(0);
    }
  } catch (...) {
    digest.fill(0);
  }
  if (hash) Api().BCryptDestroyHash(hash);
  return digest;
}

namespace {

// Runs cipher with a BCrypt key made from key and a copy of iv (BCrypt overwrites the IV it
// is given, and the caller's stays intact); false when the sizes are not AES's, no key
// could be made, or cipher fails.
template <class Cipher>
bool WithAesKey(std::string_view key, std::string_view iv, Cipher cipher) {
  if ((key.size() != 16 && key.size() != 24 && key.size() != 32) || iv.size() != 16) return false;
  const BCRYPT_ALG_HANDLE alg = Cng().aes_cbc;
  if (!alg) return false;
  bool ok = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  try {
    std::vector<UCHAR> object(ObjectLength(alg) + 1);
    std::string key_bytes(key);
    if (Api().BCryptGenerateSymmetricKey(alg, &handle, object.data(),
                                         static_cast<ULONG>(object.size() - 1),
                                         reinterpret_cast<PUCHAR>(key_bytes.data()),
                                         static_cast<ULONG>(key_bytes.size()), 0) == 0) {
      UCHAR iv_copy[16];
      std::memcpy(iv_copy, iv.data(), sizeof iv_copy);
      ok = cipher(handle, iv_copy);
    }
  } catch (...) {
    ok = false;
  }
  if (handle) Api().BCryptDestroyKey(handle);
  return ok;
}

}  // namespace

bool AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string* out) {
  if (!out || in.size() > ULONG_MAX - 16) return false;
  return WithAesKey(key, iv, [&](BCRYPT_KEY_HANDLE handle, UCHAR(&iv_copy)[16]) {
    std::string input(in);
    input.push_back('\0');  // never hand a null buffer over, not even for an empty text
    out->assign(in.size() + 16, '\0');
    ULONG written = 0;
    const NTSTATUS status = Api().BCryptEncrypt(
        handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(in.size()), nullptr,
        iv_copy, sizeof iv_copy, reinterpret_cast<PUCHAR>(out->data()),
        static_cast<ULONG>(out->size()), &written, BCRYPT_BLOCK_PADDING);
    const bool ok = status == 0 && written <= out->size();
    out->resize(ok ? written : 0);
    return ok;
  });
}

bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string* out) {
  if (!out || in.empty() || in.size() % 16 != 0 || in.size() > ULONG_MAX - 16) return false;
  return WithAesKey(key, iv, [&](BCRYPT_KEY_HANDLE handle, UCHAR(&iv_copy)[16]) {
    std::string input(in);
    out->assign(in.size(), '\0');
    ULONG written = 0;
    // The blocks as they are; the padding is checked here, whole, since not every CNG
    // (Wine's among them) checks more than its last byte.
    const NTSTATUS status = Api().BCryptDecrypt(
        handle, reinterpret_cast<PUCHAR>(input.data()), static_cast<ULONG>(input.size()), nullptr,
        iv_copy, sizeof iv_copy, reinterpret_cast<PUCHAR>(out->data()),
        static_cast<ULONG>(out->size()), &written, 0);
    bool ok = status == 0 && written == out->size();
    const size_t pad = ok ? static_cast<unsigned char>(out->back()) : 0;
    ok = ok && pad >= 1 && pad <= 16;
    for (size_t i = 1; ok && i <= pad; ++i) {
      ok = static_cast<unsigned char>((*out)[out->size() - i]) == pad;
    }
    out->resize(ok ? out->size() - pad : 0);
    return ok;
  });
}

}  // namespace corvane::port
