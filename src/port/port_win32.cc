// Windows side of the port layer: the code-page API through UTF-16, CNG (BCrypt) for chance
// and crypto, WinSock2 for TCP.
#include "port/port.h"
#include "port/port_internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Order matters: winsock2.h before windows.h, windows.h before the rest.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
// clang-format on

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

namespace corvane::port {
namespace {

// --- Code pages ----------------------------------------------------------------------------

bool Fits(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

// Appends the UTF-16 form of bytes in code page cp; false when the API refuses them
// (with MB_ERR_INVALID_CHARS: when they are malformed).
bool AppendWide(UINT cp, DWORD flags, const char* bytes, size_t size, std::wstring* out) {
  if (size == 0) return true;
  if (!Fits(size)) return false;
  const int n = MultiByteToWideChar(cp, flags, bytes, static_cast<int>(size), nullptr, 0);
  if (n <= 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  return MultiByteToWideChar(cp, flags, bytes, static_cast<int>(size), out->data() + at, n) == n;
}

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring wide;
  wide.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t run = 0, i = 0;  // a run of well-formed text goes to the API in one piece
  while (i < utf8.size()) {
    bool ok;
    const size_t step = Utf8Step(p + i, utf8.size() - i, &ok);
    if (!ok) {
      AppendWide(CP_UTF8, 0, utf8.data() + run, i - run, &wide);
      wide.push_back(L'?');
      run = i + step;
    }
    i += step;
  }
  AppendWide(CP_UTF8, 0, utf8.data() + run, utf8.size() - run, &wide);
  return wide;
}

bool AppendBytes(UINT cp, const wchar_t* wide, size_t size, std::string* out, BOOL* used_default) {
  if (size == 0) return true;
  if (!Fits(size)) return false;
  // UTF-8 refuses a default character; elsewhere say '?' and forbid best-fit look-alikes
  // (a full-width quote must not come out as a real one).
  const bool utf8 = cp == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = utf8 ? nullptr : "?";
  if (utf8) used_default = nullptr;
  const int wn = static_cast<int>(size);
  const int n = WideCharToMultiByte(cp, flags, wide, wn, nullptr, 0, fallback, nullptr);
  if (n <= 0) return false;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(n));
  const int m =
      WideCharToMultiByte(cp, flags, wide, wn, out->data() + at, n, fallback, used_default);
  out->resize(at + (m > 0 ? static_cast<size_t>(m) : 0));
  return m == n;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

std::string WideToBytes(UINT cp, const std::wstring& wide) {
  std::string out;
  const size_t n = wide.size();
  size_t run = 0;
  if (cp != CP_UTF8) {
    // A character beyond the BMP that the code page lacks can come out as "??" (one per
    // surrogate, so Wine); each pair goes alone, so that it costs one '?' like any other.
    for (size_t i = 0; i + 1 < n; ++i) {
      if (!IsHighSurrogate(wide[i])) continue;
      AppendBytes(cp, wide.data() + run, i - run, &out, nullptr);
      const size_t at = out.size();
      BOOL used_default = FALSE;
      AppendBytes(cp, wide.data() + i, 2, &out, &used_default);
      if (used_default) {
        out.resize(at);
        out.push_back('?');
      }
      run = ++i + 1;
    }
  }
  AppendBytes(cp, wide.data() + run, n - run, &out, nullptr);
  return out;
}

// Code page bytes to UTF-16, with '?' for what the code page does not define.
std::wstring AnsiToWide(UINT cp, std::string_view ansi) {
  std::wstring wide;
  if (AppendWide(cp, MB_ERR_INVALID_CHARS, ansi.data(), ansi.size(), &wide)) return wide;
  // Malformed somewhere: character by character, which only such texts pay for.
  wide.clear();
  size_t i = 0;
  while (i < ansi.size()) {
    const bool lead = IsDBCSLeadByteEx(cp, static_cast<BYTE>(ansi[i])) && i + 1 < ansi.size();
    const size_t len = lead ? 2 : 1;
    if (!AppendWide(cp, MB_ERR_INVALID_CHARS, ansi.data() + i, len, &wide)) {
      wide.push_back(L'?');
      // A bad trail byte may be a character of its own (often ASCII): keep it.
      i += 1;
      continue;
    }
    i += len;
  }
  return wide;
}

// A UTF-8 "ANSI" code page (Windows 10's beta option) makes both directions a check.
std::string SanitizeUtf8(std::string_view utf8) { return WideToBytes(CP_UTF8, Utf8ToWide(utf8)); }

// --- CNG -----------------------------------------------------------------------------------

// Algorithm handles are opened once and shared: CNG allows that across threads, and opening
// a provider costs far more than hashing a request. They live as long as the process:
// closing them while a DLL detaches would run under the loader lock.
struct Providers {
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  BCRYPT_ALG_HANDLE aes_cbc = nullptr;
  Providers() {
    if (BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) {
      sha1 = nullptr;
    }
    if (BCryptOpenAlgorithmProvider(&aes_cbc, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0) {
      aes_cbc = nullptr;
    } else if (BCryptSetProperty(
                   aes_cbc, BCRYPT_CHAINING_MODE,
                   reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                   sizeof(BCRYPT_CHAIN_MODE_CBC), 0) != 0) {
      BCryptCloseAlgorithmProvider(aes_cbc, 0);
      aes_cbc = nullptr;
    }
  }
};

Providers& Cng() {
  static Providers* providers = new Providers;  // deliberately never destroyed, see above
  return *providers;
}

DWORD ObjectLength(BCRYPT_HANDLE alg) {
  DWORD length = 0, got = 0;
  if (BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                        &got, 0) != 0) {
    return 0;
  }
  return length;
}

}  // namespace

bool internal::OsRandom(void* data, size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) return false;
    p += chunk;
    size -= chunk;
  }
  return true;
}

namespace {

// PKCS#7: the last byte n (1..16) says how many bytes, all equal to n, were added.
bool StripPadding(const char* plain, ULONG* size) {
  if (*size < 16 || *size % 16 != 0) return false;
  const unsigned char n = static_cast<unsigned char>(plain[*size - 1]);
  if (n == 0 || n > 16) return false;
  unsigned char bad = 0;
  for (ULONG i = *size - n; i < *size; ++i) bad |= static_cast<unsigned char>(plain[i]) ^ n;
  if (bad != 0) return false;
  *size -= n;
  return true;
}

}  // namespace

bool internal::AesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in,
                      std::string* out) {
  if (!out) return false;
  if ((key.size() != 16 && key.size() != 24 && key.size() != 32) || iv.size() != 16) return false;
  if (!encrypt && (in.empty() || in.size() % 16 != 0)) return false;
  if (in.size() > ULONG_MAX - 16) return false;
  const BCRYPT_ALG_HANDLE alg = Cng().aes_cbc;
  if (!alg) return false;

  bool ok = false;
  BCRYPT_KEY_HANDLE handle = nullptr;
  try {
    std::vector<UCHAR> object(ObjectLength(alg) + 1);
    std::string key_bytes(key);
    if (BCryptGenerateSymmetricKey(alg, &handle, object.data(),
                                   static_cast<ULONG>(object.size() - 1),
                                   reinterpret_cast<PUCHAR>(key_bytes.data()),
                                   static_cast<ULONG>(key_bytes.size()), 0) != 0) {
      return false;
    }
    // BCrypt overwrites the IV with the last ciphertext block; the caller's stays intact.
    // Padding is ours on the way back: Wine's BCryptDecrypt accepts padding that is not.
    UCHAR iv_copy[16];
    std::memcpy(iv_copy, iv.data(), sizeof iv_copy);
    std::string input(in);
    input.push_back('\0');  // never hand a null buffer over, not even for an empty text
    auto* src = reinterpret_cast<PUCHAR>(input.data());
    const ULONG src_size = static_cast<ULONG>(in.size());
    out->assign(in.size() + 16, '\0');
    ULONG written = 0;
    const NTSTATUS status =
        encrypt ? BCryptEncrypt(handle, src, src_size, nullptr, iv_copy, sizeof iv_copy,
                                reinterpret_cast<PUCHAR>(out->data()),
                                static_cast<ULONG>(out->size()), &written, BCRYPT_BLOCK_PADDING)
                : BCryptDecrypt(handle, src, src_size, nullptr, iv_copy, sizeof iv_copy,
                                reinterpret_cast<PUCHAR>(out->data()),
                                static_cast<ULONG>(out->size()), &written, 0);
    ok = status == 0 && written <= out->size();
    if (ok && !encrypt) ok = StripPadding(out->data(), &written);
    out->resize(ok ? written : 0);
  } catch (...) {
    ok = false;
  }
  if (handle) BCryptDestroyKey(handle);
  return ok;
}

namespace {

// --- Sockets -------------------------------------------------------------------------------

bool WinsockReady() {
  static std::once_flag once;
  static bool ready = false;
  try {
    std::call_once(once, [] {
      WSADATA data;
      ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
  } catch (...) {
    return false;
  }
  return ready;
}

// Not inherited by child processes the host may start, where it would keep the peer waiting.
SOCKET NewSocket(int family, int type, int protocol) {
  // Overlapped, as socket() makes them: SO_RCVTIMEO relies on it.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {  // before Windows 7 SP1 the flag is unknown
    s = socket(family, type, protocol);
    if (s != INVALID_SOCKET) {
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    }
  }
  return s;
}

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(SOCKET s) : s_(s) {}
  ~SocketConnection() override { closesocket(s_); }

  bool SendAll(std::string_view data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      const int r = send(s_, p, chunk, 0);
      if (r == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR) continue;
        return false;
      }
      p += r;
      left -= static_cast<size_t>(r);
    }
    return true;
  }

  long Receive(char* buffer, size_t size) override {
    const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    for (;;) {
      const int r = recv(s_, buffer, chunk, 0);
      if (r == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEINTR) continue;
        return -1;
      }
      return r;
    }
  }

  void ShutdownSend() override { shutdown(s_, SD_SEND); }

 private:
  SOCKET s_;
};

class SocketListener final : public Listener {
 public:
  SocketListener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~SocketListener() override { Close(); }

  uint16_t port() const override { return port_; }

  std::unique_ptr<Connection> Accept() override {
    const SOCKET listening = s_.load();
    if (listening == INVALID_SOCKET) return nullptr;
    const SOCKET s = accept(listening, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    if (s_.load() == INVALID_SOCKET) {  // closed while we were waiting
      closesocket(s);
      return nullptr;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    try {
      return std::make_unique<SocketConnection>(s);
    } catch (...) {
      closesocket(s);
      return nullptr;
    }
  }

  // shutdown() does not wake accept() on Windows; closing the socket does.
  void Close() override {
    const SOCKET s = s_.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) closesocket(s);
  }

 private:
  std::atomic<SOCKET> s_;
  uint16_t port_;
};

}  // namespace

// --- Code pages ----------------------------------------------------------------------------

std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return std::string();
  try {
    const UINT acp = GetACP();
    if (acp == CP_UTF8) return SanitizeUtf8(ansi);
    return WideToBytes(CP_UTF8, AnsiToWide(acp, ansi));
  } catch (...) {
    return std::string();
  }
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  try {
    return WideToBytes(GetACP(), Utf8ToWide(utf8));
  } catch (...) {
    return std::string();
  }
}

size_t Utf8ToAnsiInto(std::string_view utf8, char* out) {
  const std::string ansi = Utf8ToAnsi(utf8);
  std::memcpy(out, ansi.c_str(), ansi.size() + 1);
  return ansi.size();
}

// --- Identity, time, chance ----------------------------------------------------------------

std::string NewGuid() {
  GUID g{};
  if (CoCreateGuid(&g) != S_OK) {
    // Same shape from the system generator: a version-4 GUID is random bytes anyway.
    internal::OsRandom(&g, sizeof g);
    g.Data3 = static_cast<unsigned short>((g.Data3 & 0x0FFF) | 0x4000);
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3F) | 0x80);
  }
  char text[39];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::string(text, 38);
}

LocalTime LocalNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// --- Crypto primitives ---------------------------------------------------------------------

Sha1Digest Sha1(std::string_view data) {
  Sha1Digest digest{};
  const BCRYPT_ALG_HANDLE alg = Cng().sha1;
  if (!alg) return digest;
  BCRYPT_HASH_HANDLE hash = nullptr;
  try {
    std::vector<UCHAR> object(ObjectLength(alg) + 1);
    if (BCryptCreateHash(alg, &hash, object.data(), static_cast<ULONG>(object.size() - 1), nullptr,
                         0, 0) != 0) {
      return digest;
    }
    const char* p = data.data();
    size_t left = data.size();
    bool ok = true;
    while (ok && left > 0) {
      const ULONG chunk = left > (1u << 30) ? (1u << 30) : static_cast<ULONG>(left);
      ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(p)), chunk, 0) == 0;
      p += chunk;
      left -= chunk;
    }
    if (!ok || BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
      digest.fill(0);
    }
  } catch (...) {
    digest.fill(0);
  }
  if (hash) BCryptDestroyHash(hash);
  return digest;
}

// --- Sockets -------------------------------------------------------------------------------

std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port,
                                    unsigned idle_timeout_seconds) {
  if (!WinsockReady()) return nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return nullptr;

  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a; a = a->ai_next) {
    s = NewSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (idle_timeout_seconds > 0) {
      const DWORD ms =
          idle_timeout_seconds > MAXDWORD / 1000 ? MAXDWORD : idle_timeout_seconds * 1000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    }
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return nullptr;
  try {
    return std::make_unique<SocketConnection>(s);
  } catch (...) {
    closesocket(s);
    return nullptr;
  }
}

std::unique_ptr<Listener> ListenLoopback(uint16_t port) {
  if (!WinsockReady()) return nullptr;
  const SOCKET s = NewSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return nullptr;
  // Windows lets a second socket bind over ours unless told otherwise.
  const BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    closesocket(s);
    return nullptr;
  }
  try {
    return std::make_unique<SocketListener>(s, ntohs(addr.sin_port));
  } catch (...) {
    closesocket(s);
    return nullptr;
  }
}

}  // namespace corvane::port
