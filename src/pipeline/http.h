// One HTTP/1.0 POST per request: the exact bytes a request takes, and the reading of the
// reply. A failed exchange is simply no body.
#ifndef CORVANE_PIPELINE_HTTP_H
#define CORVANE_PIPELINE_HTTP_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/kind.h"
#include "pipeline/transport.h"
#include "pipeline/url.h"

namespace corvane {

namespace port {
class Connection;
}

// Request line, the six headers in their order, an empty line, the body. Through proxy
// (plain http) the request line carries the absolute URI, and a Proxy-Authorization line
// follows the six when the proxy has credentials.
std::string BuildPostRequest(const HttpUrl& url, std::string_view body,
                             const ProxySettings* proxy = nullptr);

// Whether url's host is to be reached through proxy: not when it is in proxy.bypass (see
// ProxySettings).
bool GoesThroughProxy(const ProxySettings& proxy, std::string_view host);

// Reads one reply from bytes as they arrive. Informational 100 answers are skipped; a
// 2xx answer's body is read by Content-Length, chunked, or up to the end of the stream.
class ReplyReader {
 public:
  // Replies larger than this are refused rather than exhausting the host's memory.
  static constexpr size_t kMaxBody = size_t{256} << 20;
  // A status line and headers longer than this, or more 100 answers than this before the
  // real one, fail the reply at once: a server could otherwise send either for ever.
  static constexpr size_t kMaxHead = size_t{64} << 10;
  static constexpr int kMaxInterim = 8;

  ReplyReader();
  ~ReplyReader();
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  enum class State { kReading, kComplete, kFailed };
  State Feed(std::string_view bytes);
  State FinishAtEndOfStream();
  State state() const { return state_; }
  // The status of the reply that failed for it (not 2xx); 0 when it failed otherwise.
  int refused_status() const { return refused_status_; }
  // Which cap a reply that failed for one passed, for a person; empty otherwise.
  std::string_view over_cap() const { return over_cap_; }
  // The body of a complete 2xx reply.
  std::string TakeBody() { return std::move(body_); }

 private:
  struct Parser;
  friend struct Parser;
  void Restart();
  std::unique_ptr<Parser> parser_;
  State state_ = State::kReading;
  bool informational_done_ = false;
  bool head_done_ = false;  // the current reply's headers are all read
  size_t head_size_ = 0;    // bytes of the current reply fed while its headers were not
  int interim_count_ = 0;
  int refused_status_ = 0;
  std::string_view over_cap_;
  std::string body_;
};

// Asks the proxy on connection for a tunnel to url's host and port, and reads its answer a
// byte at a time, never past its empty line (what follows is the service's): nothing when
// it opened one. A head over 16 KiB, no HTTP answer or a status other than 2xx is code
// "proxy".
std::optional<ExchangeFailure> OpenTunnel(port::Connection& connection, const HttpUrl& url,
                                          const ProxySettings& proxy);

// One exchange: the body of a complete 2xx reply, or why there is none.
struct PostResult {
  std::optional<std::string> body;
  ExchangeFailure failure;  // when there is no body
};

// Posts body to url, with query (from '?', made of URL-safe bytes) appended to its target,
// through transport.proxy unless the host is bypassed. Connecting (TCP, the proxy's tunnel,
// the TLS handshake) ends by transport.connect_seconds from the start, the whole exchange
// by connect_seconds + io_seconds (0: no bound). No body when the exchange fails in any way:
// bad URL (nothing sent), no connection, the deadline, not HTTP, a status other than 2xx,
// a proxy that refuses (code "proxy").
PostResult PostRequest(std::string_view url, std::string_view body, std::string_view query = {},
                       const TransportSettings& transport = {});

}  // namespace corvane

#endif
