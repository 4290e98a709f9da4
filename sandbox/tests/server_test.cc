// The server's exchanges to the byte: the status lines, the headers and their order, and
// when a connection stays open, as every till and test of the sandbox has seen them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults.h"
#include "sandbox_client.h"

namespace sandbox::test {
namespace {

// "@" in a request stands for the sandbox's port.
constexpr char kHost[] = "Host: 127.0.0.1:@\r\n";
// Exactly 115 bytes, the Content-Length written out in UnknownPath and in the HEAD case; a change
// to this text has to change both numbers.
const std::string kUnknownPath =
    R"({"status":"404","errMsg":"unknown path '/x': post to /OpenApi.ashx or to a serviceApiGate from GetCustServiceList"})";
const std::string kJson = "Content-Type: application/json; charset=utf-8\r\n";
const std::string kKept = "Keep-Alive: timeout=5, max=5\r\n";

// The extra text must be whole header lines, each with its own line end, because it is pasted
// between Host and Content-Length.
std::string PostX(const std::string& extra = "") {
  return std::string("POST /x HTTP/1.1\r\n") + kHost + extra + "Content-Length: 0\r\n\r\n";
}
// The last request of a case: its answer closes the connection, so the case ends there.
const std::string kLast = PostX("Connection: close\r\n");
// Two parameters because the position matters in a byte comparison: "Connection: close" comes
// ahead of Content-Length, while Keep-Alive follows Content-Type.
std::string UnknownPath(const std::string& connection, const std::string& first = "") {
  return "HTTP/1.1 404 Not Found\r\n" + first + "Content-Length: 115\r\n" + kJson + connection +
         "\r\n" + kUnknownPath;
}
// Built during static initialization from kJson and kUnknownPath, so it has to stay below them in
// the file.
const std::string kLastAnswer = UnknownPath("", "Connection: close\r\n");

struct Exchange {
  const char* name;
  std::string sent;
  std::string expected;
};

class ServerBytes : public SandboxTest {
 protected:
  // The port is known only after SetUp, so the constants carry "@" and it is filled in just before
  // sending. The loop ends because the digits put in contain no "@".
  std::string Replaced(std::string text) const {
    for (size_t at; (at = text.find('@')) != std::string::npos;) {
      text.replace(at, 1, std::to_string(port_));
    }
    return text;
  }
};

TEST_F(ServerBytes, AnswersEachRequestAsItAlwaysHas) {
  // None of the five asks for a close, yet the fifth answer is expected to carry one; the max=5 in
  // the earlier answers does not count down.
  std::string five;
  for (int i = 0; i < 5; ++i) five += PostX();
  // Raw reads until the sandbox closes, so each case must end in a close. Where the connection
  // stays open, kLast follows in the same send, and its clean 404 also shows that the request
  // before it was consumed to its exact end. The HTTP/1.0, over-limit and form cases end by
  // themselves, even though their answers still carry the Keep-Alive line.
  const Exchange kCases[] = {
      {"kept alive until the fifth request", five,
       UnknownPath(kKept) + UnknownPath(kKept) + UnknownPath(kKept) + UnknownPath(kKept) +
           kLastAnswer},
      {"closed on request", kLast, kLastAnswer},
      {"HTTP/1.0 is closed after its answer",
       std::string("POST /x HTTP/1.0\r\n") + kHost + "Content-Length: 0\r\n\r\n",
       UnknownPath(kKept)},
      {"HEAD tells the length and leaves the body out",
       std::string("HEAD /x HTTP/1.1\r\n") + kHost + "\r\n" + kLast,
       "HTTP/1.1 404 Not Found\r\nAccept-Ranges: bytes\r\nContent-Length: 115\r\n" + kJson + kKept +
           "\r\n" + kLastAnswer},
      {"a method without a route", std::string("OPTIONS /x HTTP/1.1\r\n") + kHost + "\r\n" + kLast,
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + kKept + "\r\n" + kLastAnswer},
      {"a request line that is none", "BLAH\r\n\r\n" + kLast,
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" + kKept + "\r\n" + kLastAnswer},
      {"a chunked body, and an escaped path",
       std::string("POST /%78 HTTP/1.1\r\n") + kHost +
           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n" + kLast,
       UnknownPath(kKept) + kLastAnswer},
      {"100-continue before the body",
       std::string("POST /x HTTP/1.1\r\n") + kHost +
           "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n{}" + kLast,
       "HTTP/1.1 100 Continue\r\n\r\n" + UnknownPath(kKept) + kLastAnswer},
      {"a body over the limit is refused unread",
       std::string("POST /x HTTP/1.1\r\n") + kHost + "Content-Length: 9999999\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 57\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n" +
           kKept + "\r\ncorvane-sandbox: a request body is at most 1048576 bytes\n"},
      {"a form body is left unread and the connection closed",
       std::string("POST /x HTTP/1.1\r\n") + kHost +
           "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 5\r\n\r\nxxxxx",
       UnknownPath(kKept, "Connection: close\r\n")},
  };
  for (const Exchange& c : kCases) {
    // An expectation rather than an assertion, so one mismatch does not hide the remaining cases;
    // the case name tells which one failed.
    EXPECT_EQ(Raw(Replaced(c.sent)), c.expected) << c.name;
  }
}

TEST_F(ServerBytes, FaultsEndTheExchangeTheirWay) {
  // The api name is what ties this request to the fault set below. There is no query, hence no
  // signature, and "y" is no real ciphertext, yet the answers expected are the fault's own.
  const std::string envelope = R"({"api":"GetPayConfig","accessToken":"x","encryptMsg":"y"})";
  const std::string request = std::string("POST /gate/pay HTTP/1.1\r\n") + kHost +
                              "Content-Length: " + std::to_string(envelope.size()) + "\r\n\r\n" +
                              envelope;
  // The length of 32 counts the final newline: "corvane-sandbox fault: http:503" is 31 characters.
  // An empty expectation means the connection closes without a single byte.
  const struct {
    const char* fault;
    std::string expected;
  } kCases[] = {
      {"http:503",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 32\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n" +
           kKept + "\r\ncorvane-sandbox fault: http:503\n"},
      // A code without a phrase of its own reads as a server error.
      {"http:299",
       "HTTP/1.1 299 Internal Server Error\r\nContent-Length: 32\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n" +
           kKept + "\r\ncorvane-sandbox fault: http:299\n"},
      {"garbage", std::string(kGarbageReply)},
      {"drop-reply", ""},
  };
  for (const auto& c : kCases) {
    // Set over a separate connection before the request goes out. An assertion, since without the
    // fault in place the comparison below would say nothing.
    ASSERT_EQ(SetFault(std::string("GetPayConfig=") + c.fault).status, 200) << c.fault;
    // The fault's answer, then the connection goes on or ends as the fault says.
    std::string sent = request + (c.expected.starts_with("HTTP/") ? kLast : "");
    // For http:503 this is the 503 followed by the 404 to kLast, both on one connection; for
    // drop-reply it stays empty.
    std::string expected = c.expected + (c.expected.starts_with("HTTP/") ? kLastAnswer : "");
    EXPECT_EQ(Raw(Replaced(sent)), expected) << c.fault;
  }
}

}  // namespace
}  // namespace sandbox::test
