// The only place that knows which operating system it runs on. Everything above this
// interface is portable; port_posix.cc and port_win32.cc each implement all of it, and
// CMake compiles exactly one of them.
#ifndef CORVANE_PORT_PORT_H
#define CORVANE_PORT_PORT_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::port {

// --- Code pages --------------------------------------------------------------------------
// The host's ANSI code page: on Windows CP_ACP; on POSIX the character set of the calling
// thread's LC_CTYPE locale, where the plain C/POSIX locale counts as UTF-8.
// Characters the target cannot hold, and malformed input sequences, become '?'.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
// Utf8ToAnsi(utf8) and its NUL written straight into out, which the caller has sized for
// them (as for a copy of the result): a reply of megabytes is not copied twice. Returns the
// length written, without the NUL.
size_t Utf8ToAnsiInto(std::string_view utf8, char* out);

// Bytes taken by the UTF-8 sequence at p (n > 0 bytes left): a well-formed one (*ok), or
// else its maximal ill-formed prefix, at least 1 (RFC 3629: no overlongs, no surrogates,
// nothing above U+10FFFF). Platform-neutral; shared by the ports and the reply reader.
size_t Utf8Step(const unsigned char* p, size_t n, bool* ok);

// Eight bytes at a time, for scans over texts of megabytes.
inline uint64_t Load8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline constexpr uint64_t kEachByte = 0x0101010101010101;
inline constexpr uint64_t kHighBits = 0x8080808080808080;
// Nonzero when a byte of word equals c, or is below n (n <= 128).
inline uint64_t AnyByteIs(uint64_t word, unsigned char c) {
  const uint64_t v = word ^ (c * kEachByte);
  return (v - kEachByte) & ~v & kHighBits;
}
inline uint64_t AnyByteBelow(uint64_t word, unsigned char n) {
  return (word - n * kEachByte) & ~word & kHighBits;
}
// Index, in memory order, of the first byte whose high bit is set in a nonzero mask. The
// masks above flag their first byte exactly: a borrow only runs upwards from a flagged byte.
inline size_t FirstFlaggedByte(uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
  }
}

// How many of the n bytes at p, from the first, have their high bit as given.
inline size_t HighBitRun(const unsigned char* p, size_t n, bool high) {
  const uint64_t all = high ? kHighBits : 0;
  size_t i = 0;
  while (n - i >= 8 && (Load8(p + i) & kHighBits) == all) i += 8;
  while (i < n && (p[i] >= 0x80) == high) ++i;
  return i;
}
// The ASCII bytes at the start of p; or the bytes of UTF-8 sequences (none of them ASCII).
inline size_t AsciiRun(const unsigned char* p, size_t n) { return HighBitRun(p, n, false); }
inline size_t NonAsciiRun(const unsigned char* p, size_t n) { return HighBitRun(p, n, true); }

// --- Identity, time, chance --------------------------------------------------------------
// A fresh random GUID in registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case.
std::string NewGuid();

struct LocalTime {
  int year, month, day;  // civil date as the machine's clock shows it
  int hour, minute, second;
};
LocalTime LocalNow();

// Uniform in [0, bound); bound > 0. Drawn from the operating system's generator.
uint32_t RandomBelow(uint32_t bound);

// --- Crypto primitives -------------------------------------------------------------------
using Sha1Digest = std::array<uint8_t, 20>;
Sha1Digest Sha1(std::string_view data);

// AES-CBC with PKCS#7 padding. key.size() is 16, 24 or 32, iv.size() is 16.
// Returns false when the platform refuses; *out then holds nothing useful.
bool AesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plaintext,
                   std::string* out);
// The inverse, for the test service and tests; false on bad padding or length.
bool AesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view ciphertext,
                   std::string* out);

// --- Sockets (blocking TCP) --------------------------------------------------------------
class Connection {
 public:
  virtual ~Connection() = default;
  // Sends everything or fails.
  virtual bool SendAll(std::string_view data) = 0;
  // > 0 bytes read, 0 orderly end of stream, < 0 error (reset, time-out).
  virtual long Receive(char* buffer, size_t size) = 0;
  // Half-closes the sending side, so the peer sees the end of the request.
  virtual void ShutdownSend() = 0;
};

// Resolves host (a name, an IPv4 literal or a bracket-less IPv6 literal) and connects.
// idle_timeout_seconds == 0 means no receive time-out. Null on any failure.
std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port,
                                    unsigned idle_timeout_seconds);

// A loopback listener on an ephemeral port, for test servers.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual uint16_t port() const = 0;
  // Blocks until a peer connects; null when the listener was closed or failed.
  virtual std::unique_ptr<Connection> Accept() = 0;
  // Makes a blocked Accept return null.
  virtual void Close() = 0;
};
// Binds 127.0.0.1:port (0 picks a free one). Null on failure.
std::unique_ptr<Listener> ListenLoopback(uint16_t port = 0);

}  // namespace corvane::port

#endif  // CORVANE_PORT_PORT_H
