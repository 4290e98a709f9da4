// Linux (glibc) side of the port layer: iconv for code pages, getrandom for chance, BSD
// sockets for TCP. The crypto primitives are in crypto_posix.cc.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <optional>
#include <random>
#include <vector>

#include "port/port.h"
#include "port/port_internal.h"
#include "util/bytes.h"
#include "util/host_name.h"

namespace corvane::port {
namespace {

// --- UTF-8 validation ----------------------------------------------------------------------

// UTF-8 to UTF-8: a copy, except that malformed sequences become '?'.
std::string SanitizeUtf8(std::string_view in) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  bool ok = true;
  while (i < n) {  // the common case is all valid: find out before building anything
    const size_t step = Utf8Step(p + i, n - i, &ok);
    if (!ok) break;
    i += step;
  }
  if (i == n) return std::string(in);
  std::string out;
  out.append(in.data(), i);
  while (i < n) {
    const size_t step = Utf8Step(p + i, n - i, &ok);
    if (ok) {
      out.append(in.data() + i, step);
    } else {
      out.push_back('?');
    }
    i += step;
  }
  return out;
}

// --- iconv ---------------------------------------------------------------------------------

std::string CurrentCodeset() {
  const locale_t loc = uselocale(static_cast<locale_t>(0));
  const char* codeset =
      loc == LC_GLOBAL_LOCALE ? nl_langinfo(CODESET) : nl_langinfo_l(CODESET, loc);
  return codeset ? codeset : "";
}

bool IsUtf8Codeset(const std::string& codeset) {
  // glibc names the C/POSIX locale's set ANSI_X3.4-1968; we treat that locale as UTF-8.
  if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII") return true;
  std::string folded;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded == "utf8";
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Whether cd, from UTF-8, writes ASCII unchanged and never leaves its initial shift state:
// then ASCII runs, most of a typical text, can be copied past iconv, which spends several
// nanoseconds on every byte. It is what keeps a large reply into the caller's buffer in GBK
// near the speed of one plain iconv call (tools/bench.sh).
bool PassesAsciiThrough(iconv_t cd) {
  struct Trial {
    bool converted;
    std::string written;
    bool shifted;  // it had to write more to get back to its initial state
  };
  auto convert_alone = [cd](std::string_view in) {
    char out[1024];
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out;
    size_t dst_left = sizeof out;
    const bool converted = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1);
    char* const end = dst;
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    return Trial{converted, std::string(out, end), dst != end};
  };
  std::string ascii(128, '\0');
  for (int i = 0; i < 128; ++i) ascii[i] = static_cast<char>(i);
  const Trial plain = convert_alone(ascii);
  if (!plain.converted || plain.shifted || plain.written != ascii) return false;
  // A stateful set shifts for a character it holds, and would have to shift back before
  // the ASCII that follows.
  for (const char* probe :
       {"\xC3\xA9", "\xD0\x96", "\xE4\xB8\xAD", "\xE3\x81\x82", "\xED\x95\x9C"}) {
    if (convert_alone(probe).shifted) return false;
  }
  return true;
}

}  // namespace

bool internal::CodeSetPassesAsciiThrough(const char* codeset) {
  const iconv_t cd = iconv_open(codeset, "UTF-8");
  if (cd == kNoConverter) return false;
  const bool passes = PassesAsciiThrough(cd);
  iconv_close(cd);
  return passes;
}

namespace {

// Opening a converter costs more than converting a short text, and the library converts
// many short texts; so each thread keeps the converters of the code sets it has seen.
class ConverterCache {
 public:
  struct Converter {
    iconv_t cd = kNoConverter;
    bool ascii_through = false;  // see PassesAsciiThrough; from UTF-8 only
  };

  ~ConverterCache() {
    for (Entry& e : entries_) {
      if (e.to_utf8.cd != kNoConverter) iconv_close(e.to_utf8.cd);
      if (e.from_utf8.cd != kNoConverter) iconv_close(e.from_utf8.cd);
    }
  }
  // cd is kNoConverter when iconv does not know the code set.
  Converter Get(const std::string& codeset, bool to_utf8) {
    Entry* entry = nullptr;
    for (Entry& e : entries_) {
      if (e.codeset == codeset) entry = &e;
    }
    if (!entry) {
      entries_.push_back(Entry{codeset, {}, {}, false, false});
      entry = &entries_.back();
    }
    Converter& converter = to_utf8 ? entry->to_utf8 : entry->from_utf8;
    bool& tried = to_utf8 ? entry->tried_to : entry->tried_from;
    if (!tried) {
      tried = true;
      converter.cd =
          to_utf8 ? iconv_open("UTF-8", codeset.c_str()) : iconv_open(codeset.c_str(), "UTF-8");
      converter.ascii_through =
          !to_utf8 && converter.cd != kNoConverter && PassesAsciiThrough(converter.cd);
    }
    return converter;
  }

 private:
  struct Entry {
    std::string codeset;
    Converter to_utf8, from_utf8;
    bool tried_to, tried_from;
  };
  std::vector<Entry> entries_;
};

thread_local ConverterCache converters;

// One iconv call over the whole text; only a character iconv refuses costs a detour.
// Converts in into out (capacity bytes), '?' for what the target cannot hold; the length
// written, or nothing when out is too small. Leaves cd in its initial state only when
// reset is set.
std::optional<size_t> IconvInto(iconv_t cd, std::string_view in, bool input_is_utf8, char* out,
                                size_t capacity, bool reset) {
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out;
  size_t dst_left = capacity;
  auto put = [&](char c) {
    if (dst_left == 0) return false;
    *dst++ = c;
    --dst_left;
    return true;
  };
  while (src_left > 0) {
    if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
    const int err = errno;
    if (err == E2BIG || !put('?')) return std::nullopt;
    if (err == EINVAL) break;  // the text ends inside a character
    // EILSEQ (or anything unexpected): one character gives way to '?'
    bool ok;
    const size_t skip =
        input_is_utf8 ? Utf8Step(reinterpret_cast<const unsigned char*>(src), src_left, &ok) : 1;
    src += skip;
    src_left -= skip;
  }
  // Return a stateful target to its initial shift state.
  if (reset && iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  return static_cast<size_t>(dst - out);
}

// The bytes from p that go to iconv in one call: UTF-8 sequences, and the ASCII gaps
// between them that are too short to be worth a call of their own.
size_t RunForIconv(const unsigned char* p, size_t n) {
  constexpr size_t kShortGap = 16;
  size_t run = NonAsciiRun(p, n);
  while (run < n) {
    const size_t gap = AsciiRun(p + run, n - run);
    if (gap >= kShortGap || run + gap == n) break;
    run += gap + NonAsciiRun(p + run + gap, n - run - gap);
  }
  return run;
}

// UTF-8 through a converter that passes ASCII through: ASCII runs are copied, iconv sees
// only the runs between them. A UTF-8 byte below 0x80 is always a whole character.
std::optional<size_t> Utf8RunsInto(iconv_t cd, std::string_view in, char* out, size_t capacity) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0, written = 0;
  while (i < n) {
    const size_t ascii = AsciiRun(p + i, n - i);
    if (ascii > capacity - written) return std::nullopt;
    std::memcpy(out + written, p + i, ascii);
    written += ascii;
    i += ascii;
    if (i == n) break;
    const size_t run = RunForIconv(p + i, n - i);
    const std::optional<size_t> used =
        IconvInto(cd, in.substr(i, run), true, out + written, capacity - written, false);
    if (!used) return std::nullopt;
    written += *used;
    i += run;
  }
  return written;
}

std::optional<size_t> ConvertInto(const ConverterCache::Converter& converter, std::string_view in,
                                  bool input_is_utf8, char* out, size_t capacity) {
  // A previous failure may have left state.
  iconv(converter.cd, nullptr, nullptr, nullptr, nullptr);
  if (input_is_utf8 && converter.ascii_through) {
    return Utf8RunsInto(converter.cd, in, out, capacity);
  }
  return IconvInto(converter.cd, in, input_is_utf8, out, capacity, true);
}

// No character of any code page takes more than four bytes, UTF-8 included.
size_t WorstCase(size_t size) { return 4 * size + 16; }

std::string Convert(const ConverterCache::Converter& converter, std::string_view in,
                    bool input_is_utf8, size_t guess) {
  std::string out(guess, '\0');
  std::optional<size_t> used = ConvertInto(converter, in, input_is_utf8, out.data(), out.size());
  if (!used) {
    out.assign(WorstCase(in.size()), '\0');
    used = ConvertInto(converter, in, input_is_utf8, out.data(), out.size());
  }
  out.resize(used.value_or(0));
  return out;
}

// The host's code set and its converter; nothing when the text passes as UTF-8.
std::optional<ConverterCache::Converter> ConverterFor(bool to_utf8) {
  const std::string codeset = CurrentCodeset();
  if (IsUtf8Codeset(codeset)) return std::nullopt;
  const ConverterCache::Converter converter = converters.Get(codeset, to_utf8);
  // A code set iconv does not know: passing valid UTF-8 on loses the least.
  if (converter.cd == kNoConverter) return std::nullopt;
  return converter;
}

std::string ConvertFor(std::string_view in, bool to_utf8) {
  const std::optional<ConverterCache::Converter> converter = ConverterFor(to_utf8);
  if (!converter) return SanitizeUtf8(in);
  if (in.empty()) return std::string();
  // Double-byte to UTF-8 grows by half; UTF-8 to double-byte shrinks.
  const size_t guess = to_utf8 ? in.size() + in.size() / 2 + 16 : in.size() + 16;
  return Convert(*converter, in, /*input_is_utf8=*/!to_utf8, guess);
}

// --- Operating-system randomness -----------------------------------------------------------

bool ReadUrandom(uint8_t* data, size_t size) {
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < size) {
    const ssize_t r = read(fd, data + got, size - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fd);
  return got == size;
}

bool KernelRandom(uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t r = getrandom(data + got, size - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReadUrandom(data + got, size - got);  // kernels or sandboxes without getrandom
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

// Straight from the kernel each time: nothing kept that a forked child could repeat.
bool internal::OsRandom(void* out, size_t size) {
  return KernelRandom(static_cast<uint8_t*>(out), size);
}

namespace {

// --- Sockets -------------------------------------------------------------------------------

// Milliseconds for poll() until deadline: -1 for none, 0 once it has passed.
int WaitMs(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

// Waits until fd is ready for events or deadline passes; signals do not end the wait early.
// 1 ready (or in error, which the next call reports), 0 deadline passed, -1 poll failed.
int WaitFor(int fd, short events, Deadline deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = poll(&p, 1, WaitMs(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
}

// Every transfer waits in poll() and then moves what is ready without blocking (the socket
// may be blocking, as accepted ones are): no peer can hold a call past the deadline.
class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { close(fd_); }

  bool SendAll(std::string_view data) override {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
      if (!Ready(POLLOUT)) return false;
      // MSG_NOSIGNAL: a peer that went away must not kill the host process with SIGPIPE.
      const ssize_t r = send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        Fail(errno);
        return false;
      }
      p += r;
      left -= static_cast<size_t>(r);
    }
    return true;
  }

  long Receive(char* buffer, size_t size) override {
    for (;;) {
      if (!Ready(POLLIN)) return -1;
      const ssize_t r = recv(fd_, buffer, size, MSG_DONTWAIT);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      Fail(errno);
      return -1;
    }
  }

  void ShutdownSend() override { shutdown(fd_, SHUT_WR); }

  void SetDeadline(Deadline deadline) override { deadline_ = deadline; }

  NetFailure LastFailure() const override {
    if (timed_out_) return {NetCause::kTimeout, "the exchange passed its time limit"};
    return {NetCause::kClosed, std::string("the connection broke: ") + std::strerror(last_errno_)};
  }

 private:
  bool Ready(short events) {
    const int r = WaitFor(fd_, events, deadline_);
    if (r > 0) return true;
    if (r == 0) {
      timed_out_ = true;
    } else {
      Fail(errno);
    }
    return false;
  }
  void Fail(int error) {
    timed_out_ = false;
    last_errno_ = error;
  }

  int fd_;
  Deadline deadline_ = kNoDeadline;
  bool timed_out_ = false;
  int last_errno_ = 0;
};

}  // namespace

std::unique_ptr<Connection> internal::AdoptSocket(intptr_t socket) {
  const int fd = static_cast<int>(socket);
  try {
    return std::make_unique<SocketConnection>(fd);
  } catch (...) {
    close(fd);
    return nullptr;
  }
}

// --- Code pages ----------------------------------------------------------------------------

std::string AnsiToUtf8(std::string_view ansi) { return ConvertFor(ansi, /*to_utf8=*/true); }

std::string Utf8ToAnsi(std::string_view utf8) { return ConvertFor(utf8, /*to_utf8=*/false); }

size_t Utf8ToAnsiInto(std::string_view utf8, char* out) {
  const std::optional<ConverterCache::Converter> converter = ConverterFor(/*to_utf8=*/false);
  std::optional<size_t> used;
  // The caller sized out for the result; the bound only keeps iconv's arithmetic sane.
  if (converter) {
    used = ConvertInto(*converter, utf8, /*input_is_utf8=*/true, out, WorstCase(utf8.size()));
  }
  if (!used) {
    const std::string converted = converter ? Utf8ToAnsi(utf8) : SanitizeUtf8(utf8);
    std::memcpy(out, converted.data(), converted.size());
    used = converted.size();
  }
  out[*used] = '\0';
  return *used;
}

size_t AnsiCutLength(std::string_view ansi, size_t max_bytes) {
  // Without a converter the text went out as UTF-8 (see ConverterFor).
  if (!ConverterFor(/*to_utf8=*/false)) return internal::Utf8CutLength(ansi, max_bytes);
  mbstate_t state{};
  size_t kept = 0;
  while (kept < ansi.size()) {
    // mbrlen reads the calling thread's locale, the one Utf8ToAnsi converted for.
    size_t step = mbrlen(ansi.data() + kept, ansi.size() - kept, &state);
    if (step == static_cast<size_t>(-2)) break;  // a character cut short already
    if (step == static_cast<size_t>(-1) || step == 0) {
      step = 1;
      state = mbstate_t{};
    }
    if (kept + step > max_bytes) break;
    kept += step;
  }
  return kept;
}

// --- Identity, time, chance ----------------------------------------------------------------

std::string NewGuid() {
  uint8_t b[16] = {};
  if (!internal::OsRandom(b, sizeof b)) {
    // Without the kernel's generator a nonce still has to be unique, if no longer secret.
    try {
      std::random_device rd;
      for (uint8_t& x : b) x = static_cast<uint8_t>(rd());
    } catch (...) {
      const uint64_t t = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(&b);
      for (size_t i = 0; i < sizeof b; ++i) b[i] ^= static_cast<uint8_t>(t >> (8 * (i % 8)));
    }
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.push_back('{');
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0x0F]);
  }
  s.push_back('}');
  return s;
}

LocalTime LocalNow() {
  const time_t now = time(nullptr);
  tm t{};
  if (!localtime_r(&now, &t)) return LocalTime{1970, 1, 1, 0, 0, 0};
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

LocalStamp LocalNowWithMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm t{};
  if (!localtime_r(&now.tv_sec, &t)) return LocalStamp{LocalTime{1970, 1, 1, 0, 0, 0}, 0};
  return LocalStamp{
      LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec},
      static_cast<int>(now.tv_nsec / 1000000)};
}

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

uint64_t CurrentProcessId() { return static_cast<uint64_t>(getpid()); }

// --- Sockets -------------------------------------------------------------------------------

namespace {

// Connects a new socket to address by deadline; -1 on failure, errno then saying why
// (ETIMEDOUT for the deadline). The connect runs non-blocking, so only poll() waits.
int ConnectTo(const sockaddr* address, socklen_t size, Deadline deadline) {
  const int fd =
      socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return -1;
  int error = 0;
  if (connect(fd, address, size) != 0) {
    error = errno;
    // EINTR: the attempt goes on in the background, as for EINPROGRESS.
    if (error == EINPROGRESS || error == EINTR) {
      const int ready = WaitFor(fd, POLLOUT, deadline);
      socklen_t len = sizeof error;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        error = errno;
      }
    }
  }
  if (error == 0) return fd;
  close(fd);
  errno = error;
  return -1;
}

NetFailure ConnectFailure(const std::string& host, uint16_t port, int error) {
  const std::string peer = host + ":" + std::to_string(port);
  if (error == ETIMEDOUT) {
    return {NetCause::kTimeout, "no connection to " + peer + " within the time limit"};
  }
  return {NetCause::kConnect, "cannot connect to " + peer + ": " + std::strerror(error)};
}

}  // namespace

std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port, Deadline deadline,
                                    NetFailure* failure) {
  const HostForm form = ClassifyHost(host);
  if (form == HostForm::kRefused) {
    if (failure) *failure = {NetCause::kResolve, internal::RefusedHostText(host)};
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = form == HostForm::kIpv4   ? AF_INET
                    : form == HostForm::kIpv6 ? AF_INET6
                                              : AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // An address literal needs no resolver (nor its configuration files); a name never goes
  // through the reading of numbers.
  hints.ai_flags = AI_NUMERICSERV | (form == HostForm::kName ? 0 : AI_NUMERICHOST);
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    if (failure)
      *failure = {NetCause::kResolve, "cannot resolve " + host + ": " + gai_strerror(error)};
    return nullptr;
  }
  int fd = -1;
  int error = ECONNREFUSED;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ConnectTo(a->ai_addr, a->ai_addrlen, deadline);
    if (fd < 0) error = errno;
  }
  freeaddrinfo(found);
  if (fd < 0) {
    if (failure) *failure = ConnectFailure(host, port, error);
    return nullptr;
  }
  std::unique_ptr<Connection> connection = internal::AdoptSocket(fd);
  if (!connection && failure) *failure = {NetCause::kConnect, "no memory for a connection"};
  if (connection) connection->SetDeadline(deadline);
  return connection;
}

// --- The files the library opens ------------------------------------------------------------

intptr_t internal::OpenRegularFile(const std::string& utf8_path, FileUse use, FileRead* fault) {
  *fault = FileRead::kMissing;
  if (utf8_path.empty() || utf8_path.find('\0') != std::string::npos) return -1;
  const auto refused = [&](FileRead why) {
    *fault = why;
    return intptr_t{-1};
  };
  const auto failed = [&](int error) {
    return refused(error == ENOENT || error == ENOTDIR ? FileRead::kMissing
                   : error == EISDIR || error == ENXIO  // ENXIO: a FIFO without a reader
                       ? FileRead::kNotRegular
                       : FileRead::kFailed);
  };
  // A name that is no regular file is not even opened: opening a device can act on it (a
  // serial line raises its control lines, a tape rewinds when closed).
  struct stat status;
  if (stat(utf8_path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return refused(FileRead::kNotRegular);
  } else if (errno != ENOENT || use == FileUse::kRead) {
    return failed(errno);
  }
  // Without blocking all the same: the name may have changed since (open() of a FIFO waits
  // for its other end); fstat then decides on what was opened.
  constexpr int kWays[] = {O_RDONLY, O_WRONLY | O_APPEND | O_CREAT,
                           O_RDWR | O_APPEND | O_CREAT};  // in FileUse's order
  const int flags = kWays[static_cast<int>(use)] | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd;
  do {
    fd = open(utf8_path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(errno);
  FileRead why = FileRead::kRead;
  if (fstat(fd, &status) != 0) {
    why = FileRead::kFailed;
  } else if (!S_ISREG(status.st_mode)) {
    why = FileRead::kNotRegular;
  } else if (const int now = fcntl(fd, F_GETFL);
             now == -1 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == -1) {
    why = FileRead::kFailed;  // left on, a file under a mandatory lock fails reads with EAGAIN
  }
  if (why != FileRead::kRead) {
    close(fd);
    return refused(why);
  }
  return fd;
}

FileRead internal::ReadFromStart(intptr_t handle, size_t max_bytes, std::string* text) {
  const int fd = static_cast<int>(handle);
  text->clear();
  struct stat status;
  if (fstat(fd, &status) != 0) return FileRead::kFailed;
  if (static_cast<unsigned long long>(status.st_size) > max_bytes) return FileRead::kTooLarge;
  char chunk[16384];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileRead::kFailed;
    if (n == 0) return FileRead::kRead;
    // It may have grown since fstat.
    if (text->size() + static_cast<size_t>(n) > max_bytes) return FileRead::kTooLarge;
    text->append(chunk, static_cast<size_t>(n));
    at += n;
  }
}

void internal::CloseFile(intptr_t handle) { close(static_cast<int>(handle)); }

// --- Locked files ----------------------------------------------------------------------------

namespace {

class PosixLockedFile final : public LockedFile {
 public:
  explicit PosixLockedFile(int fd) : fd_(fd) {}
  ~PosixLockedFile() override { close(fd_); }  // the lock goes with the last descriptor

  FileRead ReadAll(size_t max_bytes, std::string* text) override {
    return internal::ReadFromStart(fd_, max_bytes, text);
  }

  bool AppendDurably(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());  // O_APPEND: at the end
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fsync(fd_) == 0;
  }

 private:
  int fd_;
};

// Forces the folder holding path to the disk, with the name of a file just made in it.
bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // EINVAL: this file system cannot sync a folder at all; there is nothing more to do then.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

}  // namespace

std::unique_ptr<LockedFile> OpenLockedFile(const std::string& utf8_path, FileLock* outcome) {
  *outcome = FileLock::kFailed;
  FileRead fault;
  const int fd = static_cast<int>(
      internal::OpenRegularFile(utf8_path, internal::FileUse::kReadAppend, &fault));
  if (fd < 0) return nullptr;
  // flock belongs to the open file, so a second open in this process is refused too.
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *outcome = errno == EWOULDBLOCK ? FileLock::kBusy : FileLock::kFailed;
    close(fd);
    return nullptr;
  }
  // An empty file is one just made, or one whose making was not synced: its name must be on
  // the disk before the first record AppendDurably forces there, or a power cut could take
  // the file with the record of a sale.
  struct stat status;
  if (fstat(fd, &status) != 0 || (status.st_size == 0 && !SyncFolderOf(utf8_path))) {
    close(fd);
    return nullptr;
  }
  try {
    auto file = std::make_unique<PosixLockedFile>(fd);
    *outcome = FileLock::kTaken;
    return file;
  } catch (...) {
    close(fd);
    throw;
  }
}

// --- Plain files -----------------------------------------------------------------------------

bool AppendToFile(const std::string& utf8_path, std::string_view bytes) {
  FileRead fault;
  const int fd =
      static_cast<int>(internal::OpenRegularFile(utf8_path, internal::FileUse::kAppend, &fault));
  if (fd < 0) return false;
  bool written = true;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return close(fd) == 0 && written;
}

int64_t FileSize(const std::string& utf8_path) {
  struct stat info {};
  if (utf8_path.find('\0') != std::string::npos || stat(utf8_path.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return -1;
  }
  return static_cast<int64_t>(info.st_size);
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) return false;
  return rename(from.c_str(), to.c_str()) == 0;
}

bool FolderExists(const std::string& utf8_path) {
  struct stat info {};
  return utf8_path.find('\0') == std::string::npos && stat(utf8_path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace corvane::port
