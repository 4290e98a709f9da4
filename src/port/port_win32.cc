// Windows side of the port layer: the code-page API through UTF-16, CNG (BCrypt) for chance,
// WinSock2 for TCP. The crypto primitives are in crypto_win32.cc.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "port/port.h"
#include "port/port_internal.h"
#include "port/system_dlls_win32.h"
#include "port/windows_headers.h"
#include "util/bytes.h"
#include "util/host_name.h"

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

}  // namespace

bool internal::OsRandom(void* data, size_t size) {
  const win32::Bcrypt* const bcrypt = win32::BcryptDll();
  if (!bcrypt) return false;
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (bcrypt->BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      return false;
    p += chunk;
    size -= chunk;
  }
  return true;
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
  // Overlapped, as socket() makes them.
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

// A WinSock error as a person reads it: its number and the system's message in English
// where the system has one (the detail is ASCII-safe only for the number).
std::string SocketErrorText(int error) {
  char text[256] = "";
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text,
                     sizeof text, nullptr);
  std::string message = "WinSock error " + std::to_string(error);
  if (length > 0) {
    std::string system(text, length);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' ||
                               system.back() == '.' || system.back() == ' ')) {
      system.pop_back();
    }
    // Only an ASCII message: the detail travels as UTF-8, which a code-page text is not.
    if (std::all_of(system.begin(), system.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      message += " (" + system + ")";
    }
  }
  return message;
}

// select()'s wait until deadline: null for none, zero once it has passed.
timeval* WaitTime(Deadline deadline, timeval* tv) {
  if (deadline == kNoDeadline) return nullptr;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const int64_t ms = std::clamp<int64_t>(left.count(), 0, int64_t{INT_MAX});
  tv->tv_sec = static_cast<long>(ms / 1000);
  tv->tv_usec = static_cast<long>(ms % 1000 * 1000);
  return tv;
}

// Waits until s can be written (write) or read, or is in error, or deadline passes.
// 1 ready (an error the next call reports), 0 deadline passed, -1 select failed.
int WaitFor(SOCKET s, bool write, Deadline deadline) {
  for (;;) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);  // a connect that failed shows here, not as writable
    timeval tv{};
    const int r = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed,
                         WaitTime(deadline, &tv));
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEINTR) continue;
    return r == SOCKET_ERROR ? -1 : (r > 0 ? 1 : 0);
  }
}

// The socket is non-blocking (AdoptSocket makes it so): every transfer waits in select()
// and then moves what is ready, so no peer can hold a call past the deadline.
class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(SOCKET s) : s_(s) {}
  ~SocketConnection() override { closesocket(s_); }

  bool SendAll(std::string_view data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      if (!Ready(/*write=*/true)) return false;
      const int chunk = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      const int r = send(s_, p, chunk, 0);
      if (r == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
        Fail(error);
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
      if (!Ready(/*write=*/false)) return -1;
      const int r = recv(s_, buffer, chunk, 0);
      if (r != SOCKET_ERROR) return r;
      int error = WSAGetLastError();
      // Readable, yet nothing to read: a reset can leave a socket so (seen under Wine),
      // and its error is only in SO_ERROR.
      if (error == WSAEWOULDBLOCK) error = PendingError();
      if (error == WSAEINTR || error == WSAEWOULDBLOCK) continue;
      Fail(error);
      return -1;
    }
  }

  void ShutdownSend() override { shutdown(s_, SD_SEND); }

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

  NetFailure LastFailure() const override {
    if (timed_out_) return {NetCause::kTimeout, "the exchange passed its time limit"};
    return {NetCause::kClosed, "the connection broke: " + SocketErrorText(last_error_)};
  }

 private:
  bool Ready(bool write) {
    // A socket that is ready again and again without moving a byte must still end by the
    // deadline, which select() alone checks only when it waits.
    if (deadline_ != kNoDeadline && std::chrono::steady_clock::now() >= deadline_) {
      timed_out_ = true;
      return false;
    }
    const int r = WaitFor(s_, write, deadline_);
    if (r > 0) return true;
    if (r == 0) {
      timed_out_ = true;
    } else {
      Fail(WSAGetLastError());
    }
    return false;
  }
  void Fail(int error) {
    timed_out_ = false;
    last_error_ = error;
  }
  // The socket's pending error, or WSAEWOULDBLOCK when it has none.
  int PendingError() const {
    int error = 0;
    int size = sizeof error;
    const bool read =
        getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0;
    return read && error != 0 ? error : WSAEWOULDBLOCK;
  }

  SOCKET s_;
  Deadline deadline_ = kNoDeadline;
  bool timed_out_ = false;
  int last_error_ = 0;
};

// Connects s to address by deadline: non-blocking, then select(), so the bound is ours
// rather than the system's own attempts. 0, or the WinSock error (WSAETIMEDOUT for the
// deadline).
int ConnectSocket(SOCKET s, const sockaddr* address, int size, Deadline deadline) {
  u_long non_blocking = 1;
  if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) return WSAGetLastError();
  if (connect(s, address, size) == 0) return 0;
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS) return error;
  const int ready = WaitFor(s, /*write=*/true, deadline);
  if (ready == 0) return WSAETIMEDOUT;
  if (ready < 0) return WSAGetLastError();
  int failed = 0;
  int length = sizeof failed;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failed), &length) != 0) {
    return WSAGetLastError();
  }
  return failed;
}

}  // namespace

// --- Code pages ----------------------------------------------------------------------------

// Out of memory, std::bad_alloc goes on to the caller (the exported boundary fails the
// call), as on the other port: an empty text in its place would pass for a result.
std::string AnsiToUtf8(std::string_view ansi) {
  if (ansi.empty()) return std::string();
  const UINT acp = GetACP();
  if (acp == CP_UTF8) return SanitizeUtf8(ansi);
  return WideToBytes(CP_UTF8, AnsiToWide(acp, ansi));
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (utf8.empty()) return std::string();
  return WideToBytes(GetACP(), Utf8ToWide(utf8));
}

size_t Utf8ToAnsiInto(std::string_view utf8, char* out) {
  const std::string ansi = Utf8ToAnsi(utf8);
  std::memcpy(out, ansi.c_str(), ansi.size() + 1);
  return ansi.size();
}

size_t AnsiCutLength(std::string_view ansi, size_t max_bytes) {
  const UINT acp = GetACP();
  if (acp == CP_UTF8) return internal::Utf8CutLength(ansi, max_bytes);
  size_t kept = 0;
  while (kept < ansi.size()) {
    // A lead byte and the byte after it are one character.
    const size_t step =
        IsDBCSLeadByteEx(acp, static_cast<BYTE>(ansi[kept])) && kept + 1 < ansi.size() ? 2 : 1;
    if (kept + step > max_bytes) break;
    kept += step;
  }
  return kept;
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

LocalStamp LocalNowWithMs() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return LocalStamp{LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond},
                    t.wMilliseconds};
}

uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

uint64_t CurrentProcessId() { return GetCurrentProcessId(); }

// --- Sockets -------------------------------------------------------------------------------

std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port, Deadline deadline,
                                    NetFailure* failure) {
  const auto fail = [&](NetCause cause, std::string detail) -> std::unique_ptr<Connection> {
    if (failure) *failure = {cause, std::move(detail)};
    return nullptr;
  };
  const std::string peer = host + ":" + std::to_string(port);
  const HostForm form = ClassifyHost(host);
  if (form == HostForm::kRefused) return fail(NetCause::kResolve, internal::RefusedHostText(host));
  if (!WinsockReady()) return fail(NetCause::kConnect, "the system has no sockets");
  addrinfo hints{};
  hints.ai_family = form == HostForm::kIpv4   ? AF_INET
                    : form == HostForm::kIpv6 ? AF_INET6
                                              : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A literal never reaches the resolver, nor a name the reading of numbers.
  hints.ai_flags = AI_NUMERICSERV | (form == HostForm::kName ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      error != 0 || !found) {
    return fail(NetCause::kResolve, "cannot resolve " + host + ": " + SocketErrorText(error));
  }

  SOCKET s = INVALID_SOCKET;
  int error = WSAECONNREFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    s = NewSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      error = WSAGetLastError();
      continue;
    }
    error = ConnectSocket(s, a->ai_addr, static_cast<int>(a->ai_addrlen), deadline);
    if (error == 0) break;
    closesocket(s);
    s = INVALID_SOCKET;
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) {
    if (error == WSAETIMEDOUT) {
      return fail(NetCause::kTimeout, "no connection to " + peer + " within the time limit");
    }
    return fail(NetCause::kConnect, "cannot connect to " + peer + ": " + SocketErrorText(error));
  }
  std::unique_ptr<Connection> connection = internal::AdoptSocket(static_cast<intptr_t>(s));
  if (!connection) return fail(NetCause::kConnect, "no memory for a connection");
  connection->SetDeadline(deadline);
  return connection;
}

std::unique_ptr<Connection> internal::AdoptSocket(intptr_t socket) {
  const SOCKET s = static_cast<SOCKET>(socket);
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  try {
    return std::make_unique<SocketConnection>(s);
  } catch (...) {
    closesocket(s);
    return nullptr;
  }
}

// --- The files the library opens ------------------------------------------------------------

namespace {

// A path's UTF-16 form, or nothing for a path no file can have.
bool WidePath(const std::string& utf8_path, std::wstring* wide) {
  if (utf8_path.empty() || utf8_path.find('\0') != std::string::npos) return false;
  try {
    *wide = Utf8ToWide(utf8_path);
  } catch (...) {
    return false;
  }
  return true;
}

struct Way {
  DWORD access, sharing, disposition;
};
// In FileUse's order. Whatever others may do to the file meanwhile: the journal's lock, not
// the sharing mode, keeps a second till out; the log may be moved aside while another
// writer has it; FILE_APPEND_DATA alone writes at the end, whoever else appends meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr Way kWays[] = {
    {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
    {FILE_APPEND_DATA, kShareAll, OPEN_ALWAYS},
    {GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS},
};

}  // namespace

intptr_t internal::OpenRegularFile(const std::string& utf8_path, FileUse use, FileRead* fault) {
  *fault = FileRead::kMissing;
  std::wstring path;
  if (!WidePath(utf8_path, &path)) return -1;
  // Opening a device can block (a pipe, a serial line) or act on it: the names Windows
  // takes for one are refused before anything is opened; GetFileType catches the rest.
  if (internal::NamesWindowsDevice(utf8_path)) {
    *fault = FileRead::kNotRegular;
    return -1;
  }
  const Way& way = kWays[static_cast<int>(use)];
  const HANDLE file = CreateFileW(path.c_str(), way.access, way.sharing, nullptr, way.disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    *fault = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::kMissing
             // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS.
             : attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                 ? FileRead::kNotRegular
                 : FileRead::kFailed;
    return -1;
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    *fault = FileRead::kNotRegular;
    return -1;
  }
  return reinterpret_cast<intptr_t>(file);
}

FileRead internal::ReadFromStart(intptr_t handle, size_t max_bytes, std::string* text) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  text->clear();
  LARGE_INTEGER size, start{};
  if (!GetFileSizeEx(file, &size) || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
    return FileRead::kFailed;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) return FileRead::kTooLarge;
  char chunk[16384];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) return FileRead::kFailed;
    if (n == 0) return FileRead::kRead;
    // It may have grown since GetFileSizeEx.
    if (text->size() + n > max_bytes) return FileRead::kTooLarge;
    text->append(chunk, n);
  }
}

void internal::CloseFile(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// --- Locked files ----------------------------------------------------------------------------

namespace {

// The lock covers one byte far beyond any journal's end, so it keeps other lockers out
// without keeping anyone from reading the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

class WindowsLockedFile final : public LockedFile {
 public:
  explicit WindowsLockedFile(HANDLE file) : file_(file) {}
  ~WindowsLockedFile() override {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(file_, 0, 1, 0, &at);
    CloseHandle(file_);
  }

  FileRead ReadAll(size_t max_bytes, std::string* text) override {
    return internal::ReadFromStart(reinterpret_cast<intptr_t>(file_), max_bytes, text);
  }

  bool AppendDurably(std::string_view bytes) override {
    constexpr size_t kChunk = 1 << 20;
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(file_, none, nullptr, FILE_END)) return false;
    while (!bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
      DWORD n = 0;
      if (!WriteFile(file_, bytes.data(), chunk, &n, nullptr) || n == 0) return false;
      bytes.remove_prefix(n);
    }
    return FlushFileBuffers(file_) != 0;
  }

 private:
  HANDLE file_;
};

}  // namespace

std::unique_ptr<LockedFile> OpenLockedFile(const std::string& utf8_path, FileLock* outcome) {
  *outcome = FileLock::kFailed;
  FileRead fault;
  const intptr_t handle =
      internal::OpenRegularFile(utf8_path, internal::FileUse::kReadAppend, &fault);
  if (handle == -1) return nullptr;
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    *outcome = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FileLock::kBusy
                                                                          : FileLock::kFailed;
    CloseHandle(file);
    return nullptr;
  }
  try {
    auto locked = std::make_unique<WindowsLockedFile>(file);
    *outcome = FileLock::kTaken;
    return locked;
  } catch (...) {
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    throw;
  }
}

// --- Plain files -----------------------------------------------------------------------------

bool AppendToFile(const std::string& utf8_path, std::string_view bytes) {
  if (bytes.size() > MAXDWORD) return false;
  FileRead fault;
  const intptr_t handle = internal::OpenRegularFile(utf8_path, internal::FileUse::kAppend, &fault);
  if (handle == -1) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  DWORD n = 0;
  const bool written =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
      n == bytes.size();
  return CloseHandle(file) && written;
}

int64_t FileSize(const std::string& utf8_path) {
  std::wstring path;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!WidePath(utf8_path, &path) || internal::NamesWindowsDevice(utf8_path) ||
      !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  std::wstring wide_from, wide_to;
  return WidePath(from, &wide_from) && WidePath(to, &wide_to) &&
         MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool FolderExists(const std::string& utf8_path) {
  std::wstring path;
  if (!WidePath(utf8_path, &path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace corvane::port
