#include "server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace sandbox {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Requests on one connection; the last is answered with "Connection: close".
constexpr int kMostRequests = 5;
// Waits on a socket are cut into slices this long, so that Stop is seen soon.
constexpr int kSliceMs = 100;

// What a Keep-Alive header tells of the idle wait: whole seconds, "timeout=5, max=5" by
// default.
std::string KeepAliveOf(std::chrono::milliseconds idle) {
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(idle).count();
  return "timeout=" + std::to_string(seconds) + ", max=" + std::to_string(kMostRequests);
}

int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path with its %XX escapes decoded; a '%' that starts none stays as it is.
std::string DecodedPath(std::string_view path) {
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && HexDigit(path[i + 1]) >= 0 &&
        HexDigit(path[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  return decoded;
}

// The reason phrases the sandbox has always sent; any other code reads as a server error.
const char* Reason(int status) {
  static const std::pair<int, const char*> kReasons[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choice"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {306, "unused"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return reason;
  }
  return "Internal Server Error";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (case-blind); empty when there is none.
std::string HeaderOf(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (SameText(key, name)) return value;
  }
  return "";
}

size_t CountOf(const Headers& headers, std::string_view name) {
  return std::count_if(headers.begin(), headers.end(),
                       [name](const auto& header) { return SameText(header.first, name); });
}

struct Head {
  std::string method, target, version;
  Headers headers;
};

bool ParseHead(std::string_view text, Head* head) {
  size_t line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  size_t first = line.find(' '), last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) return false;
  head->method = line.substr(0, first);
  head->target = line.substr(first + 1, last - first - 1);
  head->version = line.substr(last + 1);
  if (head->method.empty() || head->target.empty() ||
      (head->version != "HTTP/1.1" && head->version != "HTTP/1.0")) {
    return false;
  }
  while (line_end != std::string_view::npos && line_end + 2 < text.size()) {
    size_t start = line_end + 2;
    line_end = text.find("\r\n", start);
    line = text.substr(start, line_end == std::string_view::npos ? line_end : line_end - start);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    head->headers.emplace_back(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
  }
  return true;
}

// What is read off one connection: bytes received but not yet taken stay in `pending`.
class Reader {
 public:
  Reader(Socket& socket, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {}
  std::string pending;
  // Until when More waits, in all: the connection's idle wait or its request's time.
  SteadyClock::time_point deadline;
  bool timed_out = false;  // a More ended at the deadline

  // Receives more into pending; false at the end, on an error, on Stop or at the deadline.
  bool More() {
    while (!socket_.WaitReadable(std::min(kSliceMs, MillisecondsUntil(deadline)))) {
      if (stopping_) return false;
      if (SteadyClock::now() >= deadline) {
        timed_out = true;
        return false;
      }
    }
    char buffer[16384];
    long n = socket_.Receive(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // Takes exactly `size` bytes into *out; what comes is moved on as it comes, so a body is
  // held once, not twice.
  bool Take(size_t size, std::string* out) {
    for (;;) {
      const size_t part = std::min(size, pending.size());
      out->append(pending, 0, part);
      pending.erase(0, part);
      size -= part;
      if (size == 0) return true;
      if (!More()) return false;
    }
  }
  // Takes a line ending in CRLF, without it.
  bool Line(std::string* out) {
    size_t end;
    while ((end = pending.find("\r\n")) == std::string::npos) {
      if (pending.size() > kMostHeadBytes || !More()) return false;
    }
    out->assign(pending, 0, end);
    pending.erase(0, end + 2);
    return true;
  }

 private:
  Socket& socket_;
  const std::atomic<bool>& stopping_;
};

// How a request head was read: whole (its size given), longer than kMostHeadBytes, not
// finished by the deadline, or broken off.
enum class HeadRead { kWhole, kTooLong, kTimedOut, kBroken };

HeadRead ReadHead(Reader& reader, size_t* size) {
  for (size_t searched = 0;;) {
    const size_t end = reader.pending.find("\r\n\r\n", searched);
    if (end != std::string::npos) {
      *size = end + 4;
      return *size > kMostHeadBytes ? HeadRead::kTooLong : HeadRead::kWhole;
    }
    // No end within the first kMostHeadBytes: whatever comes, the head is too long.
    if (reader.pending.size() >= kMostHeadBytes) return HeadRead::kTooLong;
    searched = reader.pending.size() < 3 ? 0 : reader.pending.size() - 3;
    if (!reader.More()) return reader.timed_out ? HeadRead::kTimedOut : HeadRead::kBroken;
  }
}

// How a request's body is delimited, from its head; kRefused when it cannot be told for
// sure: a Content-Length that is not a plain decimal number (a sign, a list, a value past
// 64 bits), two of them, one beside Transfer-Encoding, or a Transfer-Encoding other than one
// plain "chunked" (another coding, a list, two headers). Read as "no body", or as chunks
// where a proxy in front reads the body otherwise, any of these would let the body be taken
// for the next request.
enum class Framing { kNone, kLength, kChunked, kRefused };

Framing FramingOf(const Head& head, uint64_t* length) {
  const size_t lengths = CountOf(head.headers, "Content-Length");
  const size_t codings = CountOf(head.headers, "Transfer-Encoding");
  if (codings > 0) {
    const bool chunked = codings == 1 && lengths == 0 &&
                         Lower(HeaderOf(head.headers, "Transfer-Encoding")) == "chunked";
    return chunked ? Framing::kChunked : Framing::kRefused;
  }
  if (lengths == 0) return Framing::kNone;
  if (lengths > 1) return Framing::kRefused;
  const std::string stated = HeaderOf(head.headers, "Content-Length");
  const bool digits = !stated.empty() && std::all_of(stated.begin(), stated.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
  auto [end, error] = std::from_chars(stated.data(), stated.data() + stated.size(), *length);
  if (!digits || error != std::errc() || end != stated.data() + stated.size()) {
    return Framing::kRefused;
  }
  return Framing::kLength;
}

// Why a request is refused before its body: its head is not one to serve. Two Host headers
// (the first would decide which site the request is for, a proxy in front may take the
// last) and a body whose end cannot be told.
bool Refused(const Head& head) {
  uint64_t length = 0;
  return CountOf(head.headers, "Host") > 1 || FramingOf(head, &length) == Framing::kRefused;
}

// How much of a request body was read.
enum class BodyRead { kWhole, kTooLarge, kLeft, kBroken };

// A chunked body, kMostBodyBytes at most.
BodyRead ReadChunked(Reader& reader, std::string* body) {
  for (;;) {
    std::string line;
    if (!reader.Line(&line)) return BodyRead::kBroken;
    uint64_t size = 0;
    const std::string size_field = line.substr(0, line.find(';'));  // outlives the view
    std::string_view digits = Trimmed(size_field);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return BodyRead::kBroken;
    }
    if (size == 0) break;
    if (size > kMostBodyBytes || body->size() + size > kMostBodyBytes) return BodyRead::kTooLarge;
    std::string crlf;
    if (!reader.Take(static_cast<size_t>(size), body) || !reader.Take(2, &crlf)) {
      return BodyRead::kBroken;
    }
  }
  for (std::string trailer;;) {  // trailers, up to the empty line
    if (!reader.Line(&trailer)) return BodyRead::kBroken;
    if (trailer.empty()) return BodyRead::kWhole;
  }
}

// Reads the body into `body`, kMostBodyBytes at most. A stated length over that is refused
// before a byte of the body is read. A multipart form carries no envelope, so it is left
// unread.
BodyRead ReadBody(Reader& reader, Socket& socket, const Head& head, std::string* body) {
  uint64_t length = 0;
  const Framing framing = FramingOf(head, &length);  // never kRefused here
  if (framing == Framing::kLength && length > kMostBodyBytes) return BodyRead::kTooLarge;
  if (Lower(HeaderOf(head.headers, "Content-Type")).starts_with("multipart/form-data")) {
    return BodyRead::kLeft;
  }
  const bool chunked = framing == Framing::kChunked;
  if (!chunked && length == 0) return BodyRead::kWhole;
  if (SameText(HeaderOf(head.headers, "Expect"), "100-continue") &&
      !socket.SendAll("HTTP/1.1 100 Continue\r\n\r\n")) {
    return BodyRead::kBroken;
  }
  if (chunked) return ReadChunked(reader, body);
  body->reserve(static_cast<size_t>(length));
  return reader.Take(static_cast<size_t>(length), body) ? BodyRead::kWhole : BodyRead::kBroken;
}

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;  // none: no Content-Type
  Headers headers;
  bool send_body = true;  // false for HEAD: the length is told, the body left out
};

std::string Written(Answer answer, bool closing, const std::string& keep_alive) {
  answer.headers.emplace_back("Content-Length", std::to_string(answer.body.size()));
  if (!answer.content_type.empty())
    answer.headers.emplace_back("Content-Type", answer.content_type);
  if (!closing) {
    answer.headers.emplace_back("Keep-Alive", keep_alive);
  } else if (HeaderOf(answer.headers, "Connection").empty()) {
    answer.headers.emplace_back("Connection", "close");
  }
  std::stable_sort(answer.headers.begin(), answer.headers.end(),
                   [](const auto& a, const auto& b) { return Lower(a.first) < Lower(b.first); });
  std::string text =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
  for (const auto& [name, value] : answer.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  if (answer.send_body) text += answer.body;
  return text;
}

Answer TextAnswer(int status, std::string text) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(text);
  answer.content_type = "text/plain; charset=utf-8";
  return answer;
}

// An answer with no body and no type: a bad request, or a method with no route.
Answer Bare(int status) {
  Answer answer;
  answer.status = status;
  return answer;
}

}  // namespace

Server::Server(Service& service, const std::string& tls_cert, const std::string& tls_key,
               ServerLimits limits)
    : service_(service), limits_(std::move(limits)), tls_cert_(tls_cert) {
  if (!tls_cert.empty()) tls_ = LoadTls(tls_cert, tls_key, &error_);
  if (!limits_.start_thread) {
    limits_.start_thread = [](std::function<void()> work) {
      std::thread(std::move(work)).detach();
    };
  }
}

Server::~Server() {
  Stop();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return conversations_ == 0; });
}

int Server::Bind(const std::string& host, int port) {
  listener_ = Listen(host, port);
  return listener_ ? listener_->port() : -1;
}

void Server::Run() {
  if (!listener_) return;
  while (!stopping_) {
    {
      // At the limit nothing is accepted: the next connections wait in the listen backlog,
      // holding none of the sandbox's memory, until one under way ends.
      std::unique_lock lock(mutex_);
      ended_.wait_for(lock, std::chrono::milliseconds(kSliceMs),
                      [this] { return stopping_ || conversations_ < limits_.connections; });
      if (stopping_ || conversations_ >= limits_.connections) continue;
    }
    std::unique_ptr<Socket> socket = listener_->Accept(kSliceMs);
    if (!socket) continue;
    std::lock_guard lock(mutex_);
    ++conversations_;
    // The thread owns the socket once it runs; until then this loop does (std::function
    // takes no move-only capture).
    Socket* owned = socket.release();
    try {
      limits_.start_thread([this, owned] {
        Converse(std::unique_ptr<Socket>(owned));
        std::lock_guard lock(mutex_);
        --conversations_;
        ended_.notify_all();
      });
    } catch (const std::system_error& error) {
      // Out of threads: this connection closes unanswered, the sandbox serves on.
      delete owned;
      --conversations_;
      std::cerr << "corvane-sandbox: a connection closed unserved, no thread for it: "
                << error.what() << std::endl;
    }
  }
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return conversations_ == 0; });
}

void Server::Stop() {
  service_.Stop();
  stopping_ = true;
  std::lock_guard lock(mutex_);
  if (listener_) listener_->Interrupt();
  for (Socket* socket : open_) socket->Interrupt();
}

void Server::Converse(std::unique_ptr<Socket> socket) {
  const int request_ms = static_cast<int>(std::min<long long>(limits_.request.count(), 1 << 30));
  if (tls_) {
    socket = tls_->Accept(std::move(socket), request_ms);
    if (!socket) return;
  }
  socket->send_limit_ms = request_ms;
  const std::string keep_alive = KeepAliveOf(limits_.idle);
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    open_.insert(socket.get());
  }
  struct Closing {  // leaves open_ before the socket goes
    Server* server;
    Socket* socket;
    ~Closing() {
      std::lock_guard lock(server->mutex_);
      server->open_.erase(socket);
    }
  } closing_guard{this, socket.get()};
  Reader reader(*socket, stopping_);
  // A refusal after which the connection cannot go on: its answer, then the close.
  auto last_word = [&](int status) { socket->SendAll(Written(Bare(status), true, keep_alive)); };
  for (int served = 1; !stopping_; ++served) {
    // Idle until a request's first byte; from it, the request's own time.
    reader.deadline = SteadyClock::now() + limits_.idle;
    if (reader.pending.empty() && !reader.More()) return;
    reader.deadline = SteadyClock::now() + limits_.request;
    size_t head_size = 0;
    switch (ReadHead(reader, &head_size)) {
      case HeadRead::kWhole:
        break;
      case HeadRead::kTooLong:
        return last_word(400);
      case HeadRead::kTimedOut:
        return last_word(408);
      case HeadRead::kBroken:
        return;
    }
    Head head;
    bool parsed = ParseHead(std::string_view(reader.pending).substr(0, head_size - 2), &head);
    reader.pending.erase(0, head_size);
    if (!parsed) {  // answered, and the connection waits for a better one
      if (!socket->SendAll(Written(Bare(400), false, keep_alive))) return;
      continue;
    }
    // Where the request or its body ends is not known for sure: nothing after it can be
    // read as a request.
    if (Refused(head)) return last_word(400);
    bool closing = served == kMostRequests || HeaderOf(head.headers, "Connection") == "close";
    bool close_after = closing || head.version == "HTTP/1.0";

    Answer answer;
    const std::string& method = head.method;
    bool with_body = method == "POST" || method == "PUT" || method == "DELETE" ||
                     method == "PATCH" || method == "GET" || method == "HEAD";
    std::string body;
    BodyRead read = with_body ? ReadBody(reader, *socket, head, &body) : BodyRead::kWhole;
    if (read == BodyRead::kBroken) {
      if (reader.timed_out) last_word(408);
      return;
    }
    if (!with_body) {
      answer = Bare(404);  // no route for the method
    } else if (read == BodyRead::kTooLarge) {
      answer = TextAnswer(413, "corvane-sandbox: a request body is at most " +
                                   std::to_string(kMostBodyBytes) + " bytes\n");
    } else {
      std::string target = head.target;
      ServedReply outcome = service_.Handle(
          {.method = method,
           .path = DecodedPath(std::string_view(target).substr(0, target.find('?'))),
           .target = target,
           .host = HeaderOf(head.headers, "Host"),
           .body = std::move(body),
           .peer = socket->remote_addr,
           .control = HeaderOf(head.headers, "X-Sandbox-Control"),
           .port = socket->local_port});
      if (outcome.delivery != Delivery::kHttp) {
        // A fault's ending: the bytes, then a close, or a reset.
        socket->SendAll(outcome.body);
        if (outcome.delivery == Delivery::kReset) {
          // A reset that meets a Wine client before it waits for the reply can leave that
          // client blocked past its own time-out (seen with Wine 8); a real peer's reset
          // comes after the request's flight, and so does this one.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          std::lock_guard lock(mutex_);  // Stop must not interrupt a socket being closed
          open_.erase(socket.get());
          socket->Reset();
        }
        return;
      }
      answer.status = outcome.http_status;
      answer.body = std::move(outcome.body);
      answer.content_type = std::move(outcome.content_type);
      answer.headers = std::move(outcome.headers);
      if (method == "HEAD") {
        answer.headers.emplace_back("Accept-Ranges", "bytes");
        answer.send_body = false;
      }
    }
    // What was left unread must not be taken for the next request.
    if (read != BodyRead::kWhole) answer.headers.emplace_back("Connection", "close");
    if (SameText(HeaderOf(answer.headers, "Connection"), "close")) close_after = true;
    if (!socket->SendAll(Written(std::move(answer), closing, keep_alive)) || close_after) return;
  }
}

}  // namespace sandbox
