// Replies that break off, lie about their length, or are no HTTP at all: each one ends as a
// failed exchange or, where the exchange did complete, as its decoded reply. Every case runs
// twice, through the transport and through an export, and neither may crash or hang.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvane.h"
#include "pipeline/http.h"
#include "pipeline/reply.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::HttpReply;
using test::ScriptedReply;

// Exactly 26 bytes. The long-header cases below state Content-Length: 26 by hand and the chunked
// one cuts this text into two halves of 13, so changing it means changing those numbers too.
constexpr char kOk[] = R"({"status":"0","errMsg":""})";

// A JSON reply body of about `size` bytes.
std::string BigBody(size_t size) {
  // This opening is 21 bytes and the closing quote and brace add 2, so any size from 23 up is met
  // exactly: 64 MiB takes 67108841 letters of padding. The comparison below keeps a smaller size
  // from wrapping around in the unsigned subtraction; it gives the 23-byte body without padding.
  std::string body = R"({"status":"0","pad":")";
  body.append(size > body.size() + 2 ? size - body.size() - 2 : 0, 'p');
  return body + "\"}";
}

ScriptedReply Raw(std::string bytes) { return {std::move(bytes)}; }
ScriptedReply Trickled(std::string bytes) { return {std::move(bytes), /*trickle=*/true}; }
ScriptedReply Unread(std::string bytes) {
  return {std::move(bytes), false, /*read_request=*/false};
}
// The fields are filled by position, so the two in between have to be written out to reach the
// last one.
ScriptedReply Reset(std::string bytes) { return {std::move(bytes), false, true, /*reset=*/true}; }

// Holds the status line alone. Each case adds its own headers and the empty line that ends them,
// or leaves them out to break off there.
const std::string kHead = "HTTP/1.1 200 OK\r\n";

// One misbehaviour of the server and the ending it must lead to. Both tests read the same case, so
// `body` and `code` describe the exchange itself, whichever way it was started.
struct FaultCase {
  std::string name;
  // Built on demand: some replies run to tens of megabytes.
  std::function<std::vector<ScriptedReply>()> replies;
  std::function<std::optional<std::string>()> body;  // nothing: the exchange fails
  std::string code;                                  // why it failed, as GetLastOutcome says
  bool refused = false;                              // nobody listens at all
};

std::function<std::optional<std::string>()> Fails() {
  return [] { return std::optional<std::string>(); };
}
// The lambda keeps its own copy of the text, since the parameter is gone by the time a test asks
// for it.
std::function<std::optional<std::string>()> Gives(std::string body) {
  return [body] { return std::optional<std::string>(body); };
}

// The expected codes follow how far reading got: "closed" where the connection ended or the
// promised size was never delivered, "unreadable" where the bytes break the rules of HTTP, and
// "http-" with the number for a status that is not accepted.
std::vector<FaultCase> FaultCases() {
  using R = std::vector<ScriptedReply>;
  // Captured by copy in the one case that needs it, because the lambdas run long after this
  // function has returned.
  const std::string mib(size_t{1} << 20, 'h');
  return {
      {"ConnectionRefused", [] { return R{}; }, Fails(), "connect", true},
      {"ClosedBeforeAnyByte", [] { return R{Raw("")}; }, Fails(), "closed"},
      {"ClosedWithoutReadingTheRequest", [] { return R{Unread("")}; }, Fails(), "closed"},
      {"ClosedInStatusLine", [] { return R{Raw("HTTP/1.1 20")}; }, Fails(), "closed"},
      {"ClosedAfterStatusLine", [] { return R{Raw(kHead)}; }, Fails(), "closed"},
      {"ClosedInHeaderName", [] { return R{Raw(kHead + "Content-Len")}; }, Fails(), "closed"},
      {"ClosedInHeaderValue", [] { return R{Raw(kHead + "Content-Length: 1")}; }, Fails(),
       "closed"},
      {"ClosedBeforeEmptyLine", [] { return R{Raw(kHead + "Content-Length: 2\r\n")}; }, Fails(),
       "closed"},
      {"ClosedInBody", [] { return R{Raw(kHead + "Content-Length: 30\r\n\r\n{\"st")}; }, Fails(),
       "closed"},
      {"ClosedInChunk",
       [] { return R{Raw(kHead + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"st")}; }, Fails(),
       "closed"},
      {"ClosedBeforeLastChunk",
       [] { return R{Raw(kHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n")}; }, Fails(),
       "closed"},
      {"ResetBeforeAnyByte", [] { return R{Reset("")}; }, Fails(), "closed"},
      {"ResetInBody", [] { return R{Reset(kHead + "Content-Length: 30\r\n\r\n{\"st")}; }, Fails(),
       "closed"},
      {"ContentLengthLongerThanBody",
       [] { return R{Raw(kHead + "Content-Length: 1000\r\n\r\n" + kOk)}; }, Fails(), "closed"},
      {"ContentLengthBeyondTheLimit",
       [] { return R{Raw(kHead + "Content-Length: 1099511627776\r\n\r\n" + kOk)}; }, Fails(),
       "closed"},
      {"ContentLengthNegative", [] { return R{Raw(kHead + "Content-Length: -1\r\n\r\n" + kOk)}; },
       Fails(), "unreadable"},
      {"ContentLengthBeyond64Bits",
       [] { return R{Raw(kHead + "Content-Length: 18446744073709551616\r\n\r\n" + kOk)}; }, Fails(),
       "unreadable"},
      {"ContentLengthNotANumber",
       [] { return R{Raw(kHead + "Content-Length: 0x1A\r\n\r\n" + kOk)}; }, Fails(), "unreadable"},
      {"ContentLengthsDisagree",
       [] { return R{Raw(kHead + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}")}; }, Fails(),
       "unreadable"},
      {"ContentLengthShorterThanBody",
       [] { return R{Raw(kHead + "Content-Length: 2\r\n\r\n{}trailing bytes")}; }, Gives("{}")},
      {"ChunkSizeOverflows",
       [] {
         // This size needs more than 64 bits and cannot be held as a number, so the reply is
         // unreadable. The size in the next case is huge but still a valid number, which is why
         // that one ends as "closed".
         return R{Raw(kHead + "Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\n{}\r\n")};
       },
       Fails(), "unreadable"},
      {"ChunkSizeBeyondTheLimit",
       [] { return R{Raw(kHead + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffff\r\n{}")}; },
       Fails(), "closed"},
      {"ChunkSizeNotHex",
       [] { return R{Raw(kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n")}; },
       Fails(), "unreadable"},
      {"ChunkedAndContentLength",
       [] {
         // The chunks are well formed and would give {} on their own; it is the two contradicting
         // ways of stating the length that make the reply unreadable.
         return R{Raw(kHead + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "2\r\n{}\r\n0\r\n\r\n")};
       },
       Fails(), "unreadable"},
      {"HeaderLineOf60KiB",
       [] {
         // Long but still under the cap on the head, so the reply is accepted. Together with the
         // next case it brackets the cap between 60 KiB and 1 MiB.
         const std::string long_value(size_t{60} << 10, 'h');
         return R{Raw(kHead + "X-Long: " + long_value + "\r\nContent-Length: 26\r\n\r\n" + kOk)};
       },
       Gives(kOk)},
      // Past the cap on a reply's head: refused at once rather than read for as long as the
      // server goes on.
      {"HeaderLineOfOneMiB",
       [mib] { return R{Raw(kHead + "X-Long: " + mib + "\r\nContent-Length: 26\r\n\r\n" + kOk)}; },
       Fails(), "unreadable"},
      {"BodyOf64MiB", [] { return R{Raw(HttpReply(BigBody(size_t{64} << 20)))}; },
       [] { return std::optional<std::string>(BigBody(size_t{64} << 20)); }},
      {"BodyOf64MiBUpToTheEnd",
       [] { return R{Raw("HTTP/1.0 200 OK\r\n\r\n" + BigBody(size_t{64} << 20))}; },
       [] { return std::optional<std::string>(BigBody(size_t{64} << 20)); }},
      {"BodyTrickled", [] { return R{Trickled(HttpReply(kOk))}; }, Gives(kOk)},
      {"ChunkedBodyTrickled",
       [] {
         // Hexadecimal d is 13: the two chunks join to the 26 bytes of kOk, although the reply
         // trickles in and their borders can fall anywhere in a read.
         return R{Trickled(kHead +
                           "Transfer-Encoding: chunked\r\n\r\n"
                           "d\r\n{\"status\":\"0\"\r\nd\r\n,\"errMsg\":\"\"}\r\n0\r\n\r\n")};
       },
       Gives(kOk)},
      {"GarbageText", [] { return R{Raw("garbage that is no HTTP at all\r\n\r\n")}; }, Fails(),
       "unreadable"},
      {"GarbageBytes", [] { return R{Raw(std::string("\x16\x03\x01\x00\xff\xfe\x00\x80", 8))}; },
       Fails(), "unreadable"},
      {"Processing102", [] { return R{Raw("HTTP/1.1 102 Processing\r\n\r\n" + HttpReply(kOk))}; },
       Fails(), "http-102"},
      {"EarlyHints103",
       [] { return R{Raw("HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + HttpReply(kOk))}; },
       Fails(), "http-103"},
      {"ContinueTwice",
       [] {
         // Interim 100 replies are skipped, however many come before the final one. The 102 and
         // 103 cases above show that no other interim status is skipped: each ends the exchange
         // under its own code.
         return R{
             Raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n" + HttpReply(kOk))};
       },
       Gives(kOk)},
      {"ContinueThenClosed", [] { return R{Raw("HTTP/1.1 100 Continue\r\n\r\n")}; }, Fails(),
       "closed"},
      {"Http09BodyWithoutStatusLine", [] { return R{Raw(kOk)}; }, Fails(), "unreadable"},
      {"StatusWithoutReason", [] { return R{Raw("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\n{}")}; },
       Gives("{}")},
      {"StatusOutOfRange", [] { return R{Raw("HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\n{}")}; },
       Fails(), "unreadable"},
      {"NulInHeader",
       [] { return R{Raw(kHead + std::string("X-A: a\0b\r\nContent-Length: 2\r\n\r\n{}", 33))}; },
       Fails(), "unreadable"},
      {"EmptyBodyUpToTheEnd", [] { return R{Raw("HTTP/1.0 200 OK\r\n\r\n")}; }, Gives("")},
  };
}

class Fault : public test::ClientTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // Gives the address a case is sent to: the scripted server, or for a refused case a port where
  // nobody listens.
  std::string Target(std::string_view path) {
    if (!GetParam().refused) return server.Url(path);
    uint16_t closed_port;
    {
      // The inner block ends this server before its port is used, so the number is one the system
      // really handed out but that no longer answers.
      test::TestServer gone;
      closed_port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(closed_port) + std::string(path);
  }
  // Has to run before the request, which takes its reply from the script. The replies are built
  // afresh for each test and moved on, so the large ones are not copied here.
  void Script() {
    for (ScriptedReply& reply : GetParam().replies()) server.Script(std::move(reply));
  }
};

TEST_P(Fault, TransportGivesTheBodyOrWhyNot) {
  Script();
  const PostResult posted = PostRequest(Target("/OpenApi.ashx"), "{}");
  const std::optional<std::string>& body = posted.body;
  const std::optional<std::string> expected = GetParam().body();
  // Stops the test on a mismatch, as the lines below dereference both values.
  ASSERT_EQ(body.has_value(), expected.has_value());
  if (expected) {
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not two texts of 64 MiB.
    EXPECT_TRUE(*body == *expected) << body->size() << " bytes";
  } else {
    // Holds even for a refused connection: the transport reports every failed exchange in the
    // table as unknown and leaves the distinction to the code.
    EXPECT_EQ(posted.failure.kind, Kind::kUnknown);
    EXPECT_EQ(posted.failure.code, GetParam().code) << posted.failure.detail;
    EXPECT_FALSE(posted.failure.detail.empty());
  }
}

TEST_P(Fault, ExportGivesTheDecodedReplyOrTheConnectionFailure) {
  LoggedIn();
  // Comes after LoggedIn, which leaves the gateways pointing at the test server; the other way
  // round a refused case would reach that server after all.
  secondary().softBind.serviceApiGate = Target("/gate/member");
  Script();
  const std::optional<std::string> body = GetParam().body();
  // A completed exchange is judged by what the decoder makes of its body, which may itself be a
  // failure, as the bodies {} and "" are replies without a status.
  const Reply expected = body ? Reply::Decode(*body) : Reply::ConnectionFailure({});
  const std::string expected_text =
      expected.Succeeded() ? expected.whole_text() : expected.ErrorText(ErrorForm::kStatus);

  // Filled with a byte other than zero, so that an export that forgets the terminator leaves none
  // to be found; the text then keeps its full length and the comparison fails. The size follows
  // the expected text because some replies are 64 MiB long.
  std::string out(expected_text.size() + 4096, '\x01');
  EXPECT_EQ(GetMemberInfo("o1", out.data()), expected.Succeeded() ? 1 : 0);
  out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
  EXPECT_TRUE(out == test::Ansi(expected_text)) << out.substr(0, 200);

  char kind[16], code[64], detail[1024];
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  // Without a body the kind is fixed and the code is the one the case names, the same that the
  // transport test expects.
  EXPECT_STREQ(kind, body ? KindWord(expected.kind()).data() : "unknown");
  EXPECT_EQ(code, body ? expected.code() : GetParam().code) << detail;
}

// The names become part of the test names, so they have to be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Fault, ::testing::ValuesIn(FaultCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace corvane
