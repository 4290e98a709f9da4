// A loopback HTTP server for tests: it answers each connection with the next scripted
// bytes and records every raw request it read.
#ifndef CORVANE_TESTS_SUPPORT_TEST_SERVER_H
#define CORVANE_TESTS_SUPPORT_TEST_SERVER_H

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/port.h"
#include "support/listener.h"

namespace corvane::test {

struct ScriptedReply {
  std::string bytes;         // sent as they are
  bool trickle = false;      // one byte per send
  bool read_request = true;  // false: answer (or close) before reading anything
  // Reads one byte of the request, answers, and closes with the rest unread: closing a
  // socket that still holds received data makes the peer see a reset, not an end.
  bool reset = false;
  std::chrono::milliseconds pause{0};  // between trickled bytes
  std::string endless;                 // after bytes, sent over and over until the peer goes
};

// "HTTP/1.1 <status>" with Content-Length and the body.
std::string HttpReply(std::string_view body, int status = 200, std::string_view reason = "OK");
ScriptedReply Json(std::string_view body);

struct RecordedRequest {
  std::string raw;
  std::string request_line;
  std::vector<std::string> header_lines;  // in order, without CR LF
  std::string body;

  std::string Target() const;                        // between "POST " and " HTTP/1.0"
  std::string Path() const;                          // target before '?'
  std::vector<std::string> QueryParameters() const;  // "name=value", in order
  std::string Query(std::string_view name) const;
  std::string EnvelopeMember(std::string_view name) const;
  // The message text inside "encryptMsg", decrypted under key (IV: its first 16 bytes).
  std::string Message(std::string_view key) const;
};

class TestServer {
 public:
  // Plain http on 127.0.0.1.
  TestServer();
  // Through listener (a TLS one, say), its URLs beginning with origin ("https://localhost").
  TestServer(std::unique_ptr<Listener> listener, std::string origin);
  ~TestServer();

  void Script(ScriptedReply reply);
  void Script(std::initializer_list<ScriptedReply> replies);
  std::string Url(std::string_view path = "/OpenApi.ashx") const;
  uint16_t port() const;

  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;
  // The connections accepted so far: one per round trip a client made.
  size_t ConnectionCount() const;
  RecordedRequest Last() const;

 private:
  void Serve();
  void Answer(port::Connection& connection);
  std::unique_ptr<Listener> listener_;
  std::string origin_;
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> script_;
  std::vector<RecordedRequest> requests_;
  size_t connections_ = 0;
  std::thread thread_;
};

// AES-256-CBC decryption of a Base64 text with the component's key rules.
std::string DecryptBase64(std::string_view base64, std::string_view key);

}  // namespace corvane::test

#endif
