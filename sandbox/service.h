// The sandbox's request path: every check of wire.h in turn, then the operation's handler,
// with one log line per request, broken on demand by the fault switches. Server (server.h)
// serves it over HTTP.
#ifndef CORVANE_SANDBOX_SERVICE_H
#define CORVANE_SANDBOX_SERVICE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "faults.h"
#include "state.h"
#include "wire.h"

namespace sandbox {

struct RawRequest {
  std::string method, path, target, host, body;  // target: path and query as sent
  std::string peer;                              // the client's numeric address
  std::string control;                           // the X-Sandbox-Control header
  int port = 0;                                  // the sandbox's port it came in on
};

// The longest request body read; a longer one is refused with HTTP 413 unread. The library
// sends a few KiB at most.
inline constexpr size_t kMostBodyBytes = size_t{1} << 20;

// How an exchange ends: an HTTP answer, or the bytes of the body and a close (none when a
// reply is dropped), or a reset.
enum class Delivery { kHttp, kBytes, kReset };

struct ServedReply {
  int http_status = 200;
  std::string body;
  std::string content_type = "application/json; charset=utf-8";
  Delivery delivery = Delivery::kHttp;
  std::vector<std::pair<std::string, std::string>> headers = {};  // besides Content-Type
};

// The latest log lines for the console, numbered from 1 in the order written. Bounded in
// lines and in bytes, so neither a sandbox left running for days nor a flood of huge
// requests grows its memory; the file log keeps everything.
class LogRing {
 public:
  static constexpr size_t kMostLines = 1000;
  // One /_sandbox/log answer, all the lines held with their wrapping, is at most this.
  static constexpr size_t kMostBytes = size_t{4} << 20;
  // One line as held, its "seq" included; a longer one is cut down (see Add).
  static constexpr size_t kMostLineBytes = size_t{64} << 10;
  // What is kept of one longer text in a line, before the mark saying how much was cut.
  static constexpr size_t kMostTextBytes = 2048;

  explicit LogRing(size_t most_lines = kMostLines, size_t most_bytes = kMostBytes)
      : most_lines_(most_lines), most_bytes_(most_bytes) {}
  // Keeps the line, its texts over kMostTextBytes cut to that with "…[cut N bytes]"; a line
  // still over kMostLineBytes has its biggest values cut as texts in the same way. The
  // oldest lines go as the ring fills.
  void Add(const Json& line);
  // The text {"lines":[...],"last":N}: the lines numbered above `seq` still held, each with
  // its number as "seq", and the number of the latest line written.
  std::string After(uint64_t seq) const;

 private:
  struct Line {
    uint64_t seq;
    std::string text;  // compact JSON
  };

  mutable std::mutex mutex_;
  size_t most_lines_, most_bytes_;
  uint64_t last_ = 0;
  size_t bytes_ = 0;  // of the texts held, each with the comma that follows it
  std::deque<Line> lines_;
};

// Waits out a delay fault. Tests put in one that returns at once.
using Sleeper = std::function<void(std::chrono::seconds)>;
// The time token lifetimes go by. Tests put in one they move by hand.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct ServiceOptions {
  std::string log_path;  // none: no log file
  Sleeper sleeper;       // none: delays wait on the clock until Stop
  Clock clock;           // none: the steady clock
  // The gateway URLs follow the scheme served (https when the server speaks TLS).
  std::string scheme = "http";
  // The address served (--host): a Host header may name it as well as a loopback address
  // or localhost; a wildcard address (0.0.0.0, ::) lets any numeric address in.
  std::string listen_host;
};

class Service {
 public:
  // default_host: "host:port" for gateway URLs when a request names no Host.
  explicit Service(State& state, std::string default_host, ServiceOptions options = {});
  ServedReply Handle(const RawRequest& request);
  FaultTable& faults() { return faults_; }
  void Stop();  // ends the delays under way and skips later ones

 private:
  ServedReply Reply(const RawRequest& request, Json& log);
  Json Answer(const RawRequest& request, Json& log);
  std::optional<Fault> TakeFault(const RawRequest& request);
  void Sleep(std::chrono::seconds duration);
  void WriteLog(const Json& line);

  State& state_;
  std::string default_host_;
  ServiceOptions options_;
  std::mutex log_mutex_;
  std::unique_ptr<std::ofstream> log_;
  LogRing log_ring_;
  FaultTable faults_;
  std::mutex stop_mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
};

// JSON text as the sandbox writes it: compact, bad UTF-8 replaced.
std::string Dump(const Json& value);

// The value of a secret key is never written to the log nor shown on the console: what would
// let an onlooker log in, pay or act as the till. `api` is the operation the value belongs to.
Json Masked(const Json& value, std::string_view api = "");

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_SERVICE_H
