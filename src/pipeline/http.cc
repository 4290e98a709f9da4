#include "pipeline/http.h"

#include <llhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "port/port.h"
#include "util/host_name.h"

namespace corvane {

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (size_t j = 0; j < 4; ++j) {
      text.push_back(j <= n ? kBase64Digits[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
  }
  return text;
}

void AppendProxyAuthorization(const ProxySettings& proxy, std::string* request) {
  if (proxy.credentials.empty()) return;
  request->append("Proxy-Authorization: Basic ").append(Base64(proxy.credentials)).append("\r\n");
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

}  // namespace

bool GoesThroughProxy(const ProxySettings& proxy, std::string_view host) {
  // An address is under no domain, though "127.0.0.1" ends with ".0.0.1".
  const bool name = ClassifyHost(host) == HostForm::kName;
  for (const std::string& entry : proxy.bypass) {
    if (entry.empty()) continue;
    if (entry.front() == '.') {
      if (name && host.size() > entry.size() &&
          SameText(host.substr(host.size() - entry.size()), entry)) {
        return false;
      }
    } else if (SameText(host, entry)) {
      return false;
    }
  }
  return true;
}

std::string BuildPostRequest(const HttpUrl& url, std::string_view body,
                             const ProxySettings* proxy) {
  std::string request;
  request.append("POST ");
  if (proxy) request.append("http://").append(url.host_header);
  request.append(url.target).append(" HTTP/1.0\r\n");
  request.append("Connection: keep-alive\r\n");
  request.append("Content-Type: application/x-www-form-urlencoded\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  request.append("Host: ").append(url.host_header).append("\r\n");
  request.append("Accept: text/html, */*\r\n");
  request.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
  if (proxy) AppendProxyAuthorization(*proxy, &request);
  request.append("\r\n");
  request.append(body);
  return request;
}

// The failure details below name the caps.
static_assert(ReplyReader::kMaxHead == 64 * 1024 && ReplyReader::kMaxInterim == 8);

struct ReplyReader::Parser {
  llhttp_t parser;
  llhttp_settings_t settings;

  static ReplyReader& Owner(llhttp_t* p) { return *static_cast<ReplyReader*>(p->data); }

  // Exceptions must not unwind through llhttp's C frames: an allocation failure fails the
  // exchange instead.
  static int OnHeadersComplete(llhttp_t* p) {
    ReplyReader& owner = Owner(p);
    owner.head_done_ = true;
    const int status = llhttp_get_status_code(p);
    if (status == 100) {
      if (++owner.interim_count_ <= kMaxInterim) return 0;
      owner.over_cap_ = "the service sent more than 8 interim (100) answers";
      return -1;
    }
    if (status < 200 || status > 299) {
      Owner(p).refused_status_ = status;
      return -1;
    }
    // A stated length is only a hint: reserve no more than a lying server could make us waste.
    constexpr uint64_t kMaxReserve = uint64_t{16} << 20;
    if (p->content_length > 0 && p->content_length <= kMaxBody) {
      try {
        Owner(p).body_.reserve(static_cast<size_t>(std::min(p->content_length, kMaxReserve)));
      } catch (...) {
        return -1;
      }
    }
    return 0;
  }
  static int OnBody(llhttp_t* p, const char* at, size_t length) {
    std::string& body = Owner(p).body_;
    if (body.size() + length > kMaxBody) return -1;
    try {
      body.append(at, length);
    } catch (...) {
      return -1;
    }
    return 0;
  }
  static int OnMessageComplete(llhttp_t* p) {
    ReplyReader& owner = Owner(p);
    if (llhttp_get_status_code(p) == 100) {
      owner.informational_done_ = true;
    } else {
      owner.state_ = State::kComplete;
    }
    return HPE_PAUSED;  // stop here: what follows belongs to no reply we read
  }
};

ReplyReader::ReplyReader() : parser_(std::make_unique<Parser>()) { Restart(); }
ReplyReader::~ReplyReader() = default;

void ReplyReader::Restart() {
  llhttp_settings_init(&parser_->settings);
  parser_->settings.on_headers_complete = Parser::OnHeadersComplete;
  parser_->settings.on_body = Parser::OnBody;
  parser_->settings.on_message_complete = Parser::OnMessageComplete;
  llhttp_init(&parser_->parser, HTTP_RESPONSE, &parser_->settings);
  parser_->parser.data = this;
  informational_done_ = false;
  head_done_ = false;
  head_size_ = 0;
}

ReplyReader::State ReplyReader::Feed(std::string_view bytes) {
  while (state_ == State::kReading && !bytes.empty()) {
    // Until the headers are whole the parser sees no more than still fits under the cap, so
    // the outcome does not depend on how the stream is cut.
    const std::string_view now = head_done_ ? bytes : bytes.substr(0, kMaxHead - head_size_);
    const llhttp_errno_t error = llhttp_execute(&parser_->parser, now.data(), now.size());
    if (error == HPE_OK) {
      bytes.remove_prefix(now.size());
      if (head_done_) continue;
      head_size_ += now.size();
      if (head_size_ < kMaxHead) continue;
      over_cap_ = "the service's status line and headers pass 64 KiB";
      state_ = State::kFailed;
      break;
    }
    if (error != HPE_PAUSED) {
      state_ = State::kFailed;
      break;
    }
    if (!informational_done_) break;  // the reply is complete
    // A 100 answer ended: the real status line follows in the same bytes.
    const char* resume = llhttp_get_error_pos(&parser_->parser);
    bytes.remove_prefix(static_cast<size_t>(resume - bytes.data()));
    Restart();
  }
  if (state_ == State::kFailed) body_.clear();
  return state_;
}

ReplyReader::State ReplyReader::FinishAtEndOfStream() {
  if (state_ != State::kReading) return state_;
  // llhttp_finish completes a reply that runs to the end of the stream; our completion
  // callback pauses, which is no error here.
  const llhttp_errno_t error = llhttp_finish(&parser_->parser);
  if ((error != HPE_OK && error != HPE_PAUSED) || state_ != State::kComplete) {
    state_ = State::kFailed;
    body_.clear();
  }
  return state_;
}

namespace {

ExchangeFailure Unknown(std::string code, std::string detail) {
  return {Kind::kUnknown, std::move(code), std::move(detail)};
}

ExchangeFailure FromNet(const port::NetFailure& failure) {
  constexpr std::string_view kCodes[] = {"resolve", "connect", "timeout", "tls", "closed"};
  return Unknown(std::string(kCodes[static_cast<size_t>(failure.cause)]), failure.detail);
}

// Why a reply that did not complete failed.
ExchangeFailure ReadFailure(const ReplyReader& reader, bool at_end_of_stream) {
  if (!reader.over_cap().empty()) return Unknown("unreadable", std::string(reader.over_cap()));
  if (reader.refused_status() != 0) {
    const std::string status = std::to_string(reader.refused_status());
    return Unknown("http-" + status, "the service answered HTTP " + status);
  }
  if (at_end_of_stream) {
    return Unknown("closed", "the service closed the connection before the whole reply");
  }
  return Unknown("unreadable", "the service's answer is no HTTP reply that can be read");
}

ExchangeFailure ProxyFailure(std::string detail) { return Unknown("proxy", std::move(detail)); }

// A failure on the way to or through the proxy: a passed deadline stays a time-out.
ExchangeFailure ProxyNetFailure(const port::NetFailure& failure, std::string detail) {
  if (failure.cause == port::NetCause::kTimeout) return FromNet(failure);
  return ProxyFailure(std::move(detail) + ": " + failure.detail);
}

// The proxy's answer to CONNECT is short, and what follows it is the service's: it is read a
// byte at a time, never past its empty line.
constexpr size_t kMaxProxyHead = 16 * 1024;

}  // namespace

std::optional<ExchangeFailure> OpenTunnel(port::Connection& connection, const HttpUrl& url,
                                          const ProxySettings& proxy) {
  const std::string name = "the proxy " + Authority(proxy.host, proxy.port);
  const std::string target = Authority(url.host, url.port);
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  AppendProxyAuthorization(proxy, &request);
  request.append("\r\n");
  if (!connection.SendAll(request)) {
    return ProxyNetFailure(connection.LastFailure(), name + " took no CONNECT");
  }
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    if (head.size() >= kMaxProxyHead) {
      return ProxyFailure(name + " answered CONNECT with more than 16 KiB of headers");
    }
    char c;
    const long received = connection.Receive(&c, 1);
    if (received < 0) {
      return ProxyNetFailure(connection.LastFailure(), name + " gave no answer to CONNECT");
    }
    if (received == 0) {
      return ProxyFailure(name + " closed the connection before answering CONNECT");
    }
    head.push_back(c);
  }
  // "HTTP/1.x NNN": the status is all that matters.
  const auto digit = [&](size_t i) { return head[i] >= '0' && head[i] <= '9'; };
  if (!head.starts_with("HTTP/1.") || head.size() < 12 || head[8] != ' ' || !digit(9) ||
      !digit(10) || !digit(11)) {
    return ProxyFailure(name + " gave no HTTP answer to CONNECT");
  }
  if (head[9] != '2') return ProxyFailure(name + " answered HTTP " + head.substr(9, 3));
  return std::nullopt;
}

namespace {

port::Deadline After(port::Deadline start, unsigned seconds) {
  return seconds == 0 ? port::kNoDeadline : start + std::chrono::seconds(seconds);
}

}  // namespace

namespace {

struct Opened {
  std::unique_ptr<port::Connection> connection;
  ExchangeFailure failure;  // when there is no connection
};

// A connection to url's host and port by connected_by: straight, or through the proxy (in a
// tunnel for https), its TLS handshake done for https.
Opened OpenConnection(const HttpUrl& url, const ProxySettings* proxy, port::Deadline connected_by) {
  port::NetFailure net;
  if (!proxy) {
    std::unique_ptr<port::Connection> connection =
        (url.tls ? port::ConnectTls : port::Connect)(url.host, url.port, connected_by, &net);
    if (!connection) return {nullptr, FromNet(net)};
    return {std::move(connection), {}};
  }
  const std::string name = "the proxy " + Authority(proxy->host, proxy->port);
  std::unique_ptr<port::Connection> connection =
      port::Connect(proxy->host, proxy->port, connected_by, &net);
  if (!connection) return {nullptr, ProxyNetFailure(net, "cannot reach " + name)};
  if (!url.tls) return {std::move(connection), {}};
  if (std::optional<ExchangeFailure> refused = OpenTunnel(*connection, url, *proxy)) {
    return {nullptr, std::move(*refused)};
  }
  connection = port::StartTls(std::move(connection), url.host, url.port, &net);
  if (connection) return {std::move(connection), {}};
  // Through a tunnel, an end before the handshake is whole is the proxy's doing.
  if (net.cause != port::NetCause::kClosed) return {nullptr, FromNet(net)};
  return {nullptr, ProxyFailure(name + " closed the tunnel to " + Authority(url.host, url.port) +
                                " during the TLS handshake")};
}

// The reply to a request sent on connection. absolute: the proxy a plain http request went
// to, whose own refusals are told apart from the service's.
PostResult ReadReply(port::Connection& connection, const ProxySettings* absolute) {
  ReplyReader reader;
  // Not zero-filled: Receive writes before anything is read, and this runs on every call.
  constexpr size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  bool at_end_of_stream = false;
  while (reader.state() == ReplyReader::State::kReading) {
    const long received = connection.Receive(buffer.get(), kChunk);
    if (received < 0) return {std::nullopt, FromNet(connection.LastFailure())};
    if (received == 0) {
      at_end_of_stream = true;
      reader.FinishAtEndOfStream();
      break;
    }
    reader.Feed(std::string_view(buffer.get(), static_cast<size_t>(received)));
  }
  if (reader.state() == ReplyReader::State::kComplete) return {reader.TakeBody(), {}};
  const int status = reader.refused_status();
  if (absolute && (status == 407 || status == 403 || status == 502)) {
    return {std::nullopt, ProxyFailure("the proxy " + Authority(absolute->host, absolute->port) +
                                       " answered HTTP " + std::to_string(status))};
  }
  return {std::nullopt, ReadFailure(reader, at_end_of_stream)};
}

}  // namespace

PostResult PostRequest(std::string_view raw_url, std::string_view body, std::string_view query,
                       const TransportSettings& transport) {
  // Only the base URL is parsed: the query is ours, and new on every request.
  std::optional<HttpUrl> url = ParseHttpUrl(raw_url);
  if (!url) {
    return {std::nullopt,
            {Kind::kInvalid, "url",
             "not an http or https URL whose host is a DNS name or a canonical IP address: " +
                 WithoutCredentials(raw_url)}};
  }
  if (transport.require_tls && !url->tls) {
    return {std::nullopt,
            {Kind::kInvalid, "tls-required", "https only: " + WithoutCredentials(raw_url)}};
  }
  url->target.append(query);
  // One deadline for connecting (through the proxy's tunnel and the TLS handshake too), one
  // for the whole exchange: a server pacing its bytes cannot stretch either.
  const port::Deadline start = std::chrono::steady_clock::now();
  const port::Deadline connected_by = After(start, transport.connect_seconds);
  const port::Deadline done_by =
      transport.io_seconds == 0
          ? port::kNoDeadline
          : After(connected_by == port::kNoDeadline ? start : connected_by, transport.io_seconds);
  const ProxySettings* proxy = transport.proxy && GoesThroughProxy(*transport.proxy, url->host)
                                   ? &*transport.proxy
                                   : nullptr;
  Opened opened = OpenConnection(*url, proxy, connected_by);
  if (!opened.connection) return {std::nullopt, std::move(opened.failure)};
  port::Connection& connection = *opened.connection;
  connection.SetDeadline(done_by);
  // https through a proxy sends in its tunnel what it would send straight to the service.
  const ProxySettings* absolute = proxy && !url->tls ? proxy : nullptr;
  if (!connection.SendAll(BuildPostRequest(*url, body, absolute))) {
    return {std::nullopt, FromNet(connection.LastFailure())};
  }
  return ReadReply(connection, absolute);
}

}  // namespace corvane
