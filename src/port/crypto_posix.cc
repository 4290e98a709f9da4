// Linux side of the port's crypto primitives, OpenSSL's libcrypto: a library of its own, so
// that the AES component links this and nothing else of the port.
#include <openssl/evp.h>

#include <memory>

#include "port/port.h"

namespace corvane::port {
namespace {

// OpenSSL 3 looks an algorithm up on every use when handed EVP_aes_256_cbc(), EVP_sha1()
// and friends; every request encrypts and hashes, so fetch once (and keep a cipher context
// per thread).
struct Algorithms {
  EVP_CIPHER* cbc[3] = {EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr),
                        EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
                        EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr)};
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
};

const Algorithms& Fetched() {
  static const Algorithms algorithms;  // kept for the process's life
  return algorithms;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// One context per thread and key size, its cipher set once: later inits only load the key
// and the IV, without a new provider context.
EVP_CIPHER_CTX* CipherContext(size_t slot, const EVP_CIPHER* cipher) {
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> contexts[3];
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>& ctx = contexts[slot];
  if (!ctx) {
    ctx.reset(EVP_CIPHER_CTX_new());
    if (ctx && EVP_EncryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1) {
      ctx.reset();
    }
  }
  return ctx.get();
}

const EVP_CIPHER* CbcFor(size_t key_size) {
  const Algorithms& fetched = Fetched();
  switch (key_size) {
    case 16:
      return fetched.cbc[0] ? fetched.cbc[0] : EVP_aes_128_cbc();
    case 24:
      return fetched.cbc[1] ? fetched.cbc[1] : EVP_aes_192_cbc();
    case 32:
      return fetched.cbc[2] ? fetched.cbc[2] : EVP_aes_256_cbc();
    default:
      return nullptr;
  }
}

}  // namespace

Sha1Digest Sha1(std::string_view data) {
  const EVP_MD* sha1 = Fetched().sha1 ? Fetched().sha1 : EVP_sha1();
  Sha1Digest digest{};
  if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, sha1, nullptr) != 1) {
    digest.fill(0);
  }
  return digest;
}

bool AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string* out) {
  if (!out) return false;
  const EVP_CIPHER* cipher = CbcFor(key.size());
  if (!cipher || iv.size() != 16) return false;
  EVP_CIPHER_CTX* ctx = CipherContext(key.size() / 8 - 2, cipher);
  if (!ctx) return false;
  bool ok = false;
  try {
    out->assign(in.size() + 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out->data());
    const auto* src = reinterpret_cast<const unsigned char*>(in.data());
    ok = EVP_EncryptInit_ex2(ctx, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                             reinterpret_cast<const unsigned char*>(iv.data()), nullptr) == 1;
    size_t written = 0;
    size_t left = in.size();
    while (ok && left > 0) {  // EVP counts in int
      const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      int n = 0;
      ok = EVP_EncryptUpdate(ctx, dst + written, &n, src, chunk) == 1;
      written += static_cast<size_t>(n);
      src += chunk;
      left -= static_cast<size_t>(chunk);
    }
    int n = 0;
    if (ok) ok = EVP_EncryptFinal_ex(ctx, dst + written, &n) == 1;
    written += static_cast<size_t>(n);
    out->resize(ok ? written : 0);
  } catch (...) {
    ok = false;
  }
  return ok;
}

bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view in,
                   std::string* out) {
  if (!out) return false;
  const EVP_CIPHER* cipher = CbcFor(key.size());
  if (!cipher || iv.size() != 16 || in.size() % 16 != 0 || in.empty()) return false;
  if (in.size() > (1u << 30)) return false;  // EVP counts in int
  // A context of its own: the thread's encryption contexts stay set for encrypting.
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  bool ok = false;
  try {
    out->assign(in.size() + 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out->data());
    int n = 0, last = 0;
    ok = EVP_DecryptInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()),
                             reinterpret_cast<const unsigned char*>(iv.data()), nullptr) == 1 &&
         EVP_DecryptUpdate(ctx.get(), dst, &n, reinterpret_cast<const unsigned char*>(in.data()),
                           static_cast<int>(in.size())) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), dst + n, &last) == 1;
    out->resize(ok ? static_cast<size_t>(n + last) : 0);
  } catch (...) {
    ok = false;
  }
  return ok;
}

}  // namespace corvane::port
