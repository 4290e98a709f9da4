// The port: the only code that knows which operating system it runs on. Everything above it
// is portable and calls only what this header declares; port_posix.cc + crypto_posix.cc +
// host_posix.cc and their _win32 counterparts each implement all of it, and CMake compiles
// exactly one set. In the library, only these files (and the calling-convention lines of the
// two public headers) test _WIN32 or include a system header of one platform.
//
// What both sides keep, whatever the platform underneath does:
// - No function throws, except std::bad_alloc where a result has to be allocated, and no
//   function reports a failure through errno, GetLastError or a signal: a failure shows
//   only in the result, as each function states.
// - Every function may be called from any thread. A Connection serves one thread at a time.
//   What a side caches (converters, cipher contexts, algorithm handles) is per thread or
//   read-only after it is made, and it never needs releasing by the caller.
// - After a fork (POSIX) the child is a caller like any other: it draws its own randomness.
#ifndef CORVANE_PORT_PORT_H
#define CORVANE_PORT_PORT_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::port {

// --- Code pages --------------------------------------------------------------------------
// The host's ANSI code page: on Windows CP_ACP; on POSIX the character set of the calling
// thread's LC_CTYPE locale, where the plain C/POSIX locale counts as UTF-8.
//
// The "?" rule, both ways: every character the target cannot hold, and every malformed
// input sequence, becomes exactly one '?' (one per maximal ill-formed UTF-8 subsequence, see
// Utf8Step in util/bytes.h; one per code-page byte that starts no character); no best-fit
// look-alikes. Everything else converts exactly, so ASCII, '?' included, passes unchanged.
// When the ANSI side is UTF-8, a conversion is the copy with the "?" rule applied. A POSIX
// character set that iconv does not know is taken for UTF-8.
//
// They never fail: any input gives a text.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Utf8ToAnsi(utf8) and its NUL written straight into out, which the caller has sized for
// them (as for a copy of the result): a reply of megabytes is not copied twice. Returns the
// length written, without the NUL. Never fails.
size_t Utf8ToAnsiInto(std::string_view utf8, char* out);
// How much of ansi, a text in the host's ANSI code page (as Utf8ToAnsi gives it, in the same
// code page), is left when it is cut to at most max_bytes at the end of a character: never
// inside a double-byte character (code page 936's lead byte and its trail) or a UTF-8
// sequence. A byte that starts no character counts as one. POSIX: mbrlen under the calling
// thread's locale, a UTF-8 walk where that counts as UTF-8; Windows: IsDBCSLeadByteEx for
// CP_ACP. Never fails.
size_t AnsiCutLength(std::string_view ansi, size_t max_bytes);

// --- Identity, time, chance --------------------------------------------------------------
// A fresh random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case,
// version 4. Never fails: without the system's generator it is still unique, if no longer
// unpredictable.
std::string NewGuid();

struct LocalTime {
  int year, month, day;  // civil date as the machine's clock shows it
  int hour, minute, second;
};
// The machine's local time, to the second. Never fails: a clock the system cannot break
// down reads 1970-01-01 00:00:00.
LocalTime LocalNow();
// The same with the milliseconds of that second, for time stamps. Never fails.
struct LocalStamp {
  LocalTime time;
  int millisecond;
};
LocalStamp LocalNowWithMs();

// The calling thread's number as the system's tools show it (gettid, GetCurrentThreadId).
uint64_t CurrentThreadId();
// This process's number (getpid, GetCurrentProcessId).
uint64_t CurrentProcessId();

// Uniform in [0, bound), without modulo bias, from the operating system's generator. 0 for
// a bound of 0 or 1, and 0 when the generator fails.
uint32_t RandomBelow(uint32_t bound);
// size bytes from the operating system's generator; false, data then holding nothing
// useful, when it fails.
bool RandomBytes(void* data, size_t size);

// --- Crypto primitives (a library of their own: the AES component links only these) ------
using Sha1Digest = std::array<uint8_t, 20>;
// The SHA-1 digest of data, of any length. All zeros when the platform refuses (CNG without
// a SHA-1 provider); libcrypto never does.
Sha1Digest Sha1(std::string_view data);

// AES-CBC with PKCS#7 padding: (plaintext.size() / 16 + 1) * 16 bytes into *out. False,
// *out then holding nothing useful, when key.size() is not 16, 24 or 32, iv.size() is not
// 16, out is null, or the platform refuses.
bool AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext,
                   std::string* out);
// Its inverse, for the sandbox, which reads what tills encrypt (the library never does):
// the plaintext into *out. False, *out then holding nothing useful, on the same bad
// arguments, a ciphertext that is not whole blocks, or padding that is not PKCS#7.
bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out);

// --- Sockets (TCP) -----------------------------------------------------------------------
// Time limits: a connection waits on its peer only until a deadline, a point on the steady
// clock. Connect must have connected by the one it is given, which then also bounds the
// Connection it returns until SetDeadline moves it; every SendAll and Receive (and StartTls's
// handshake) fails at once when it passes, however the peer paces its bytes and whatever
// signals arrive. A passed deadline shows as kTimeout in the call that waited.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();
// seconds from now; 0: no deadline.
inline Deadline DeadlineIn(unsigned seconds) {
  return seconds == 0 ? kNoDeadline
                      : std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

// Why a connection could not be made, or a transfer on it failed.
enum class NetCause {
  kResolve,  // the name does not resolve
  kConnect,  // every address refused, or the system has no sockets
  kTimeout,  // the deadline passed
  kTls,      // the TLS handshake or a record failed: protocol, or the certificate
  kClosed,   // the peer closed or reset the connection
};
struct NetFailure {
  NetCause cause = NetCause::kConnect;
  std::string detail;  // for a person: what failed and why, naming the peer where known
};

class Connection {
 public:
  // Closes the socket; nothing a peer does can make it block.
  virtual ~Connection() = default;
  // Sends everything or returns false: peer gone or reset, deadline passed, any error. A
  // peer that went away never raises SIGPIPE.
  virtual bool SendAll(std::string_view data) = 0;
  // > 0 bytes read, 0 orderly end of stream, < 0 error (reset, deadline passed). A signal
  // does not end it early.
  virtual long Receive(char* buffer, size_t size) = 0;
  // Half-closes the sending side, so the peer sees the end of the request. A failure here
  // shows in the Receive that follows.
  virtual void ShutdownSend() = 0;
  // The deadline every later wait on the peer ends by (kNoDeadline: none). The port's own
  // connections honour it; a TLS one passes it to the connection it runs over.
  virtual void SetDeadline(Deadline) {}
  // Why the last SendAll or Receive that failed did (kTimeout, kClosed, kTls).
  virtual NetFailure LastFailure() const { return {NetCause::kClosed, "the connection broke"}; }
};

// Resolves host (a name, an IPv4 literal or a bracket-less IPv6 literal; literals need no
// resolver) and connects to the first address that answers, all by deadline (on Windows
// too, not only after the system's own attempts). Null on any failure: the name does not
// resolve, every address refuses, the deadline passes, or the system has no sockets; then
// *failure (when given) says which. The socket is not handed down to programs the host
// starts. A host is read as ClassifyHost (util/host_name.h) reads it, on every platform:
// literals only in their canonical forms and never through the resolver; a host it refuses
// ("127.0.0.010", "127.1", "0x7f.0.0.1", "fe80::1%eth0") is kResolve before any system call.
std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port, Deadline deadline,
                                    NetFailure* failure = nullptr);

// --- TLS (client) ------------------------------------------------------------------------
// One neutral interface; each port fills it from its platform's own TLS (OpenSSL on POSIX,
// Schannel on Windows), in a file of its own.
//
// StartTls runs a TLS 1.2 (or newer) handshake with SNI for host over plain, a connection
// already made (straight to host:port, or a tunnel through a proxy), under plain's
// deadline. The peer's chain must lead to a root of the system's trust store or to one of
// the extra trusted CAs, and its certificate must name host: a DNS name against the DNS
// names of its subject alternative names (wildcards as RFC 6125 allows them: "*" as the
// whole left-most label), an IP literal against its IP-address names only, by its bytes;
// never against the subject's CN, so a certificate naming host there alone is misnamed. Null on any
// failure (handshake, an untrusted, expired or misnamed certificate, a protocol older than TLS 1.2,
// the deadline): nothing of the caller's has been sent then, and *failure says why (kTls names the
// certificate's problem and the host). The Connection it returns carries the same bytes as a plain
// one, in TLS records; Receive gives 0 for the peer's close_notify and also for a close without one
// after a whole reply has been read (many servers do that), < 0 for a broken record.
// Sessions are kept per host and port (the service's, whatever plain runs through) for the
// process's life, so a later handshake to the same peer is resumed.
std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> plain, const std::string& host,
                                     uint16_t port, NetFailure* failure = nullptr);

// Connect, then StartTls over what it made.
std::unique_ptr<Connection> ConnectTls(const std::string& host, uint16_t port, Deadline deadline,
                                       NetFailure* failure = nullptr);

// CAs trusted besides the system's store, as PEM text (one or more certificates); replaces
// what was set before. The library sets the bundle compiled in at build time; tests set
// their own test CA. False, and nothing changed, when the text holds no certificate that
// can be read.
bool SetExtraTrustedCas(std::string_view pem);

// --- Where the library lives, and what it reads at first use -----------------------------
// The file of the library that holds this code (the .so or DLL; the program itself when it
// is linked in), as an absolute UTF-8 path; empty when the system cannot say (dladdr,
// GetModuleHandleExW and GetModuleFileNameW).
std::string LibraryPath();

// The environment variable name (ASCII) as UTF-8 (GetEnvironmentVariableW on Windows);
// nothing when it is not set. Set but empty gives the empty text.
std::optional<std::string> EnvironmentVariable(const char* name);

// --- The files the library opens --------------------------------------------------------
// The settings file, ca_file, the diagnostic log and the journal are the only files the
// library opens, and the functions below the only way it opens them. Each takes a regular
// file only and never waits on what a path names: a FIFO, a socket, a folder or a device
// (/dev/zero, a terminal; on Windows also NUL, CON, COM1 and the like, "NUL.txt" and
// "C:\till\com1" included, and paths in the device namespace, \\.\ and \\?\ but for a
// drive or UNC path) fails at once. On POSIX a name found to be no regular file is not even
// opened (opening a device can act on it); what is opened is opened without blocking and
// checked again. What is read is bounded by the caller.
enum class FileRead {
  kRead,        // *text holds the whole file
  kMissing,     // there is no file of that name (nor its folder)
  kNotRegular,  // a folder, FIFO, socket or device: refused without waiting on it
  kTooLarge,    // larger than the bound the reader gave
  kFailed,      // it cannot be opened or read
};
// The whole file at utf8_path, at most max_bytes of it (on Windows opened through its UTF-16
// form, so any name works); *text is changed only when it was read.
FileRead ReadWholeFile(const std::string& utf8_path, size_t max_bytes, std::string* text);

// --- Locked files (the payment journal) ---------------------------------------------------
// A file held under an exclusive lock for as long as the object lives: another process, or
// another OpenLockedFile in this one, cannot take it meanwhile (flock on POSIX, LockFileEx
// on Windows; both end with the process, however it ends). Paths are UTF-8 (on Windows
// opened through their UTF-16 form, so any name works).
class LockedFile {
 public:
  // Releases the lock and closes the file.
  virtual ~LockedFile() = default;
  // The whole file as it is now when it holds at most max_bytes: kRead, kTooLarge or kFailed;
  // *text holds nothing useful unless kRead.
  virtual FileRead ReadAll(size_t max_bytes, std::string* text) = 0;
  // Appends bytes at the end and forces them to the disk (fsync, FlushFileBuffers) before it
  // returns; false when any of that failed, and then some of the bytes may be there.
  virtual bool AppendDurably(std::string_view bytes) = 0;
};

enum class FileLock {
  kTaken,   // the file is open and locked
  kBusy,    // someone else holds the lock: nothing was changed
  kFailed,  // the file cannot be opened or created, or is no regular file
};
// Opens (creating it when missing, with mode 0600 on POSIX) and locks the regular file at
// utf8_path without waiting; null unless *outcome is kTaken. On POSIX a file that holds
// nothing yet (one just created) has its folder synced too before it is handed out, so its
// name is on the disk before the first record that AppendDurably forces there; kFailed when
// that sync fails (a file system that cannot sync a folder at all, EINVAL, is taken as is).
std::unique_ptr<LockedFile> OpenLockedFile(const std::string& utf8_path, FileLock* outcome);

// --- Plain files (the diagnostic log) -----------------------------------------------------
// Paths are UTF-8, as for locked files. None of these throws.

// Appends bytes at the end of the regular file (created when missing, with mode 0600 on
// POSIX) through a handle opened for
// appending only (O_APPEND, FILE_APPEND_DATA), in one write: what several threads or
// processes append each stays whole. False when the file cannot be opened, is no regular
// file, or not every byte was written.
bool AppendToFile(const std::string& utf8_path, std::string_view bytes);
// The file's size in bytes; -1 when it does not exist, cannot be examined or is no regular
// file (so the log's cap never moves a folder or a device aside).
int64_t FileSize(const std::string& utf8_path);
// Renames from to to, replacing what to named; false when it cannot.
bool RenameReplacing(const std::string& from, const std::string& to);
// There is a folder (a directory, or a link to one) at utf8_path.
bool FolderExists(const std::string& utf8_path);

}  // namespace corvane::port

#endif  // CORVANE_PORT_PORT_H
