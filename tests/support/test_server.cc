/*
 * Serves scripted HTTP replies from one background thread and keeps the requests it read for tests
 * to inspect. Tests queue replies with Script; for each accepted connection Serve calls Answer,
 * which takes the next reply, usually reads and records the request, and then sends the bytes in
 * the manner the reply asks for. A connection carries one exchange. mutex_ guards the script, the
 * recorded requests and the connection count, which the test and serving threads share. The
 * RecordedRequest methods pick apart the stored text on demand, down to decrypting a message
 * inside a JSON body.
 */
#include "support/test_server.h"

#include <nlohmann/json.hpp>

#include "support/aes_decrypt.h"

namespace corvane::test {

// Content-Length counts bytes, not characters: a body of one two-byte UTF-8 letter gives 2.
std::string HttpReply(std::string_view body, int status, std::string_view reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

ScriptedReply Json(std::string_view body) { return {HttpReply(body)}; }

std::string RecordedRequest::Target() const {
  const size_t start = request_line.find(' ');
  const size_t end = request_line.rfind(' ');
  // Covers a request line with no space or just one, as well as the empty line of a request whose
  // head never ended.
  if (start == std::string::npos || end <= start) return {};
  return request_line.substr(start + 1, end - start - 1);
}

std::string RecordedRequest::Path() const {
  const std::string target = Target();
  return target.substr(0, target.find('?'));
}

// Splits on '&' without decoding anything and keeps empty pieces: "?a=1&&b=2" gives "a=1", "" and
// "b=2", and a bare "?" gives one empty string. Only a target without '?' gives an empty list.
std::vector<std::string> RecordedRequest::QueryParameters() const {
  const std::string target = Target();
  const size_t question = target.find('?');
  std::vector<std::string> parameters;
  if (question == std::string::npos) return parameters;
  std::string rest = target.substr(question + 1);
  size_t from = 0;
  while (from <= rest.size()) {
    const size_t amp = rest.find('&', from);
    parameters.push_back(rest.substr(from, amp - from));
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return parameters;
}

std::string RecordedRequest::Query(std::string_view name) const {
  // The "=" belongs to the prefix so that "id" does not match "idx=1". The first match wins, and
  // an absent parameter looks the same as one with an empty value.
  const std::string prefix = std::string(name) + "=";
  for (const std::string& parameter : QueryParameters()) {
    if (parameter.starts_with(prefix)) return parameter.substr(prefix.size());
  }
  return {};
}

std::string RecordedRequest::EnvelopeMember(std::string_view name) const {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
  // is_object and so yields an empty string.
  const nlohmann::json envelope = nlohmann::json::parse(body, nullptr, false);
  if (!envelope.is_object() || !envelope.contains(name)) return {};
  return envelope[std::string(name)].get<std::string>();
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string FromBase64(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int value = Base64Value(c);
    // Padding, line breaks and other characters outside the alphabet are skipped, not treated as
    // errors.
    if (value < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    // At most 12 bits are pending here, so older bits shifted out of buffer do no harm. "QUI="
    // holds 16, 20 and 8: after two characters 12 bits give 65 ('A') and leave 4, and the third
    // makes 10, giving 66 ('B'). The last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

// Cuts or zero-pads to exactly size bytes. A 20-byte key becomes 20 bytes and 12 zeros as the
// cipher key, while its first 16 bytes serve as the IV.
std::string Fit(std::string_view text, size_t size) {
  std::string fitted(text.substr(0, size));
  fitted.resize(size, '\0');
  return fitted;
}

}  // namespace

std::string DecryptBase64(std::string_view base64, std::string_view key) {
  std::string plain;
  if (!AesCbcDecrypt(Fit(key, 32), Fit(key, 16), FromBase64(base64), &plain)) {
    // A visible marker, so a failed decryption cannot pass for an empty message.
    return "<undecryptable>";
  }
  return plain;
}

std::string RecordedRequest::Message(std::string_view key) const {
  return DecryptBase64(EnvelopeMember("encryptMsg"), key);
}

TestServer::TestServer() : TestServer(ListenLoopback(0), "http://127.0.0.1") {}

TestServer::TestServer(std::unique_ptr<Listener> listener, std::string origin)
    : listener_(std::move(listener)), origin_(std::move(origin)) {
  thread_ = std::thread([this] { Serve(); });
}

TestServer::~TestServer() {
  // Ends the Accept loop, so it must precede the join. The join still waits for the Answer in
  // progress, which for an endless reply lasts until a send fails.
  listener_->Close();
  thread_.join();
}

void TestServer::Script(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void TestServer::Script(std::initializer_list<ScriptedReply> replies) {
  // Each call takes the lock itself; holding it here as well would deadlock, as the mutex is not
  // recursive.
  for (const ScriptedReply& reply : replies) Script(reply);
}

std::string TestServer::Url(std::string_view path) const {
  return origin_ + ":" + std::to_string(port()) + std::string(path);
}

uint16_t TestServer::port() const { return listener_->port(); }

std::vector<RecordedRequest> TestServer::Requests() const {
  // Returns a copy made under the lock, because the serving thread may append, and move the
  // vector's storage, at any moment.
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t TestServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

size_t TestServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

RecordedRequest TestServer::Last() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? RecordedRequest() : requests_.back();
}

void TestServer::Serve() {
  while (std::unique_ptr<port::Connection> connection = listener_->Accept()) {
    {
      std::lock_guard lock(mutex_);
      // Counted before the exchange, so connections whose request is never recorded count too.
      ++connections_;
    }
    Answer(*connection);
  }
}

namespace {

// Reads one request: headers, then Content-Length bytes of body.
RecordedRequest ReadRequest(port::Connection& connection) {
  RecordedRequest request;
  char buffer[65536];
  size_t header_end = std::string::npos;
  size_t body_length = 0;
  while (true) {
    if (header_end == std::string::npos) {
      // Searches all of raw again after each read, since the blank line may arrive split across
      // two. Once found, the head is parsed just this once.
      header_end = request.raw.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        const std::string head = request.raw.substr(0, header_end);
        size_t from = 0;
        bool first = true;
        while (from <= head.size()) {
          const size_t eol = head.find("\r\n", from);
          const std::string line = head.substr(from, eol - from);
          if (first) {
            request.request_line = line;
            first = false;
          } else {
            request.header_lines.push_back(line);
            // Matches this exact spelling, 16 characters long; without such a line body_length
            // stays 0 and the request ends with its head.
            if (line.starts_with("Content-Length: ")) body_length = std::stoul(line.substr(16));
          }
          if (eol == std::string::npos) break;
          from = eol + 2;
        }
      }
    }
    // With header_end at 100 and a length of 20, reading goes on until raw holds 124 bytes. If the
    // peer ends sooner, what arrived is still returned.
    if (header_end != std::string::npos && request.raw.size() >= header_end + 4 + body_length) {
      break;
    }
    const long received = connection.Receive(buffer, sizeof buffer);
    if (received <= 0) break;
    request.raw.append(buffer, static_cast<size_t>(received));
  }
  if (header_end != std::string::npos) request.body = request.raw.substr(header_end + 4);
  return request;
}

}  // namespace

void TestServer::Answer(port::Connection& connection) {
  ScriptedReply reply;
  bool scripted = false;
  {
    // The lock covers only taking the reply. Held during the sends, it would block Script and
    // Requests for as long as a slow or endless reply runs.
    std::lock_guard lock(mutex_);
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
      scripted = true;
    }
  }
  // Tested first, so a reset reply ignores the trickle, endless and read_request settings, and its
  // request is not recorded.
  if (scripted && reply.reset) {
    char first;
    if (connection.Receive(&first, 1) <= 0) return;
    connection.SendAll(reply.bytes);
    return;
  }
  if (!scripted || reply.read_request) {
    RecordedRequest request = ReadRequest(connection);
    std::lock_guard lock(mutex_);
    // Recorded before any byte of the reply is sent, so a client that has its answer can count on
    // finding its request in Requests.
    requests_.push_back(std::move(request));
  }
  if (!scripted) return;  // an unscripted request is answered by closing
  if (!reply.trickle) {
    if (!connection.SendAll(reply.bytes)) return;
  } else {
    for (char c : reply.bytes) {
      if (!connection.SendAll(std::string_view(&c, 1))) return;
      // The pause follows the last byte too: 10 bytes at 20 ms take at least 200 ms.
      std::this_thread::sleep_for(reply.pause);
    }
  }
  // The loop below ends only when a send fails, and it holds the serving thread until then, so
  // later clients wait.
  if (reply.endless.empty()) return;
  while (connection.SendAll(reply.endless)) {
  }
}

}  // namespace corvane::test
