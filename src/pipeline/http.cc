#include "pipeline/http.h"

#include <llhttp.h>

#include <algorithm>

#include "port/port.h"

namespace corvane {

std::string BuildPostRequest(const HttpUrl& url, std::string_view body) {
  std::string request;
  request.reserve(300 + url.target.size() + body.size());
  request.append("POST ").append(url.target).append(" HTTP/1.0\r\n");
  request.append("Connection: keep-alive\r\n");
  request.append("Content-Type: application/x-www-form-urlencoded\r\n");
  request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  request.append("Host: ").append(url.host_header).append("\r\n");
  request.append("Accept: text/html, */*\r\n");
  request.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
  request.append("\r\n");
  request.append(body);
  return request;
}

struct ReplyReader::Parser {
  llhttp_t parser;
  llhttp_settings_t settings;

  static ReplyReader& Owner(llhttp_t* p) { return *static_cast<ReplyReader*>(p->data); }

  // Exceptions must not unwind through llhttp's C frames: an allocation failure fails the
  // exchange instead.
  static int OnHeadersComplete(llhttp_t* p) {
    const int status = llhttp_get_status_code(p);
    if (status == 100) return 0;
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
}

ReplyReader::State ReplyReader::Feed(std::string_view bytes) {
  while (state_ == State::kReading && !bytes.empty()) {
    const llhttp_errno_t error = llhttp_execute(&parser_->parser, bytes.data(), bytes.size());
    if (error == HPE_OK) return state_;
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
  if (reader.refused_status() != 0) {
    const std::string status = std::to_string(reader.refused_status());
    return Unknown("http-" + status, "the service answered HTTP " + status);
  }
  if (at_end_of_stream) {
    return Unknown("closed", "the service closed the connection before the whole reply");
  }
  return Unknown("unreadable", "the service's answer is no HTTP reply that can be read");
}

}  // namespace

PostResult PostRequest(std::string_view raw_url, std::string_view body, std::string_view query,
                       const TransportSettings& transport) {
  // Only the base URL is parsed: the query is ours, and new on every request.
  std::optional<HttpUrl> url = ParseHttpUrl(raw_url);
  if (!url) {
    return {std::nullopt, {Kind::kInvalid, "url", "no http or https URL: " + std::string(raw_url)}};
  }
  if (transport.require_tls && !url->tls) {
    return {std::nullopt, {Kind::kInvalid, "tls-required", "https only: " + std::string(raw_url)}};
  }
  url->target.append(query);
  port::NetFailure net;
  std::unique_ptr<port::Connection> connection = (url->tls ? port::ConnectTls : port::Connect)(
      url->host, url->port, transport.io_seconds, &net);
  if (!connection) return {std::nullopt, FromNet(net)};
  if (!connection->SendAll(BuildPostRequest(*url, body))) {
    return {std::nullopt, FromNet(connection->LastFailure())};
  }

  ReplyReader reader;
  // Not zero-filled: Receive writes before anything is read, and this runs on every call.
  constexpr size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  bool at_end_of_stream = false;
  while (reader.state() == ReplyReader::State::kReading) {
    const long received = connection->Receive(buffer.get(), kChunk);
    if (received < 0) return {std::nullopt, FromNet(connection->LastFailure())};
    if (received == 0) {
      at_end_of_stream = true;
      reader.FinishAtEndOfStream();
      break;
    }
    reader.Feed(std::string_view(buffer.get(), static_cast<size_t>(received)));
  }
  if (reader.state() != ReplyReader::State::kComplete) {
    return {std::nullopt, ReadFailure(reader, at_end_of_stream)};
  }
  return {reader.TakeBody(), {}};
}

}  // namespace corvane
