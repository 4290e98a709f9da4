/*
 * Follows a request from the client down to its bytes on the wire, and a reply from its bytes back
 * up to the values the client reads. A scripted local server records what was sent and plays back
 * good, broken, slow or endless answers, while PostRequest must return a body or a named failure
 * within its limits. The later tests need no server: they hand text straight to Reply::Decode and
 * JsonObject to pin down which JSON is readable and how its members become texts, integers and
 * items. Most behaviour is held in case tables, so a new rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "client/messages.h"
#include "pipeline/http.h"
#include "pipeline/reply.h"
#include "pipeline/sequence.h"
#include "support/fixture.h"
#include "support/listener.h"

namespace corvane {
namespace {

using test::Json;
using test::ScriptedReply;

class Transport : public test::ClientTest {};

// The whole request of a login, byte for byte; only the cipher text is checked apart.
TEST_F(Transport, LoginRequestBytes) {
  // Before a login there is no token, and the app ID takes its place in the envelope's
  // accessToken. Setting it here therefore fixes that part of the body as well.
  primary().appID = test::kKnownAnswerAppID;
  server.Script(Json(R"({"status":"0","code":"C1"})"));
  ASSERT_TRUE(primary().OAuthLogin("13800000000", "pw").succeeded);
  const test::RecordedRequest request = server.Last();

  // The cipher text is lifted from the request and put back into the expected body, so the
  // comparison covers everything around it, including a Content-Length worked out from the same
  // body. What it encrypts is checked at the end of the test.
  const std::string encrypted = request.EnvelopeMember("encryptMsg");
  const std::string body = std::string(R"({"api":"OAuthLogin","accessToken":")") +
                           test::kKnownAnswerAppID + R"(","encryptMsg":")" + encrypted + R"("})";
  // The signature and rnd are literals, so they hold only while the fixture keeps the inputs
  // behind them fixed. Header order and spacing count too, since the raw request is compared as
  // one string.
  const std::string expected = std::string("POST /OpenApi.ashx?nonce=") + test::kNonce +
                               "&timestamp=" + test::kTimestamp +
                               "&signature=9017D6CC77C18948DC57D4904C516230FD685CC6&rnd=000042" +
                               " HTTP/1.0\r\n"
                               "Connection: keep-alive\r\n"
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) +
                               "\r\n"
                               "Host: 127.0.0.1:" +
                               std::to_string(server.port()) +
                               "\r\n"
                               "Accept: text/html, */*\r\n"
                               "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                               "\r\n" +
                               body;
  EXPECT_EQ(request.raw, expected);
  // The plaintext behind encryptMsg carries a member of that same name, which is null there.
  EXPECT_EQ(request.Message(test::kKnownAnswerAppID),
            std::string(R"({"appID":")") + test::kKnownAnswerAppID +
                R"(","appName":"Hestal","accessToken":")" + test::kKnownAnswerAppID +
                R"(","phone":"13800000000","psw":"pw","encryptMsg":null})");
}

TEST_F(Transport, GatewayRequestGoesToTheGatewayPathAndPort) {
  LoggedIn();
  server.Script(Json(R"({"status":"0","payStatus":"Success"})"));
  const std::array<std::string, 5> inputs{"CS-PAY", "WXPAY", "T1", "", ""};
  // With kPaid the outcome's text is the reply's payStatus, here "Success".
  const Outcome outcome = primary().Payment<TQueryPayStatus>(SucceedsWhen::kPaid, inputs);
  EXPECT_TRUE(outcome.succeeded);
  EXPECT_EQ(outcome.text, "Success");
  const test::RecordedRequest request = server.Last();
  EXPECT_EQ(request.Path(), "/gate/pay");
  // The four are nonce, timestamp, signature and rnd, as in the login request.
  EXPECT_EQ(request.QueryParameters().size(), 4u);
  // header_lines leaves out the request line, so index 0 is Connection, 2 is Content-Length and 3
  // is Host.
  EXPECT_EQ(request.header_lines.at(3), "Host: 127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kToken);
}

TEST_F(Transport, ContentLengthOfAChineseBodyIsInBytes) {
  LoggedIn();
  server.Script(Json(R"({"status":"0"})"));
  // 令牌 is two characters but six bytes in UTF-8, so a length counted in characters would be four
  // short and the server would lose the end of the body.
  const Reply reply = RunExchange({"X", test::kAppID, "令牌", test::kApiKey, server.Url()}, "{}");
  EXPECT_TRUE(reply.Succeeded());
  const test::RecordedRequest request = server.Last();
  EXPECT_EQ(request.header_lines.at(2), "Content-Length: " + std::to_string(request.body.size()));
  EXPECT_NE(request.body.find("令牌"), std::string::npos);
}

struct ExchangeCase {
  std::string name;
  std::vector<ScriptedReply> replies;
  // An empty string is not the same as nothing: the 204 reply succeeds with a body of "".
  std::optional<std::string> body;  // nothing: the exchange fails
};

// A body is returned only for a 2xx status: 500 fails even with readable JSON inside, and so do
// 302 and 401. An interim 100 is skipped and the reply after it is read, whereas 101 fails. The
// chunked case joins pieces of 5, 3 and 1 bytes into the nine of {"a":"b"}. Without a length the
// body runs up to the close, but a close after 2 of 10 promised bytes is a failure, not a short
// body.
std::vector<ExchangeCase> ExchangeCases() {
  return {
      {"ContentLength", {Json(R"({"status":"0"})")}, R"({"status":"0"})"},
      {"ContinueThenOk",
       {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}},
       "{}"},
      {"Chunked",
       {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\n{\"a\":\r\n3\r\n\"b\"\r\n1\r\n}\r\n0\r\n\r\n"}},
       R"({"a":"b"})"},
      {"UpToClose",
       {{"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n{\"x\":1}"}},
       R"({"x":1})"},
      {"NoContent", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, ""},
      {"Created", {{test::HttpReply("{}", 201, "Created")}}, "{}"},
      {"Trickled", {{test::HttpReply(R"({"status":"0"})"), true}}, R"({"status":"0"})"},
      {"ServerErrorWithJson", {{test::HttpReply(R"({"status":"0"})", 500, "Error")}}, {}},
      {"Redirect",
       {{"HTTP/1.1 302 Found\r\nLocation: http://x/\r\nContent-Length: 0\r\n\r\n"}},
       {}},
      {"Unauthorized", {{test::HttpReply("{}", 401, "Unauthorized")}}, {}},
      {"SwitchingProtocols", {{"HTTP/1.1 101 Switching\r\n\r\n"}}, {}},
      {"NotHttp", {{"hello there\r\n\r\n"}}, {}},
      {"ClosedBeforeAnyByte", {{""}}, {}},
      {"ClosedInBody", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"}}, {}},
  };
}

class ReplyReading : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(ReplyReading, GivesTheBodyOrFails) {
  test::TestServer server;
  for (const ScriptedReply& reply : GetParam().replies) server.Script(reply);
  const std::optional<std::string> body = PostRequest(server.Url(), "{}").body;
  EXPECT_EQ(body, GetParam().body);
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyReading, ::testing::ValuesIn(ExchangeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ReplyReadingUrls, UnreachableOrUnspeakableUrlsFail) {
  std::optional<uint16_t> closed_port;
  {
    // The server lives only in this block. Its port is kept after it has gone, so that the first
    // URL points where nothing should be listening.
    test::TestServer server;
    closed_port = server.port();
  }
  // The last two URLs have no scheme or host at all; they must fail like a refused connection,
  // without a body.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(*closed_port) + "/x",
        std::string("https://127.0.0.1/x"), std::string(""), std::string("?nonce=1")}) {
    EXPECT_EQ(PostRequest(url, "{}").body, std::nullopt) << url;
  }
}

// Time limits and caps: however a server paces or pads its answer, the exchange ends by
// its deadline, or at once when the answer passes a cap.
struct LimitCase {
  std::string name;
  ScriptedReply reply;
  unsigned connect_seconds;
  unsigned io_seconds;
  std::optional<std::string> body;  // nothing: the exchange fails with code
  // Compared only when body is nothing; a case that succeeds leaves it empty.
  std::string code = {};
  // The server behind it is the same plain one either way, so "https" makes the client start a TLS
  // handshake that nobody answers.
  std::string url_scheme = "http";
};

// Sends one byte every half second. The slow reply below has 130 bytes, so it would take about 65
// seconds in full.
ScriptedReply Dribbled(std::string bytes) {
  ScriptedReply reply{std::move(bytes), /*trickle=*/true};
  reply.pause = std::chrono::milliseconds(500);
  return reply;
}
// Sends bytes once and then repeated over and over, so the client has to be the one that stops.
ScriptedReply Endless(std::string bytes, std::string repeated) {
  ScriptedReply reply{std::move(bytes)};
  reply.endless = std::move(repeated);
  return reply;
}
// Each block is a complete interim reply with its own blank line, so a final reply can be appended
// directly.
std::string Continues(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += "HTTP/1.1 100 Continue\r\n\r\n";
  return bytes;
}
// A reply whose status line and headers are exactly head_size bytes.
std::string ReplyWithHead(size_t head_size) {
  // The fixed parts take 24 and 23 bytes, so a head of 65536 gets 65489 bytes of padding.
  // head_size must be at least 47, or the unsigned subtraction wraps to a huge count. The two
  // bytes of the body are not part of the head.
  const std::string start = "HTTP/1.1 200 OK\r\nX-Pad: ";
  const std::string end = "\r\nContent-Length: 2\r\n\r\n";
  return start + std::string(head_size - start.size() - end.size(), 'p') + end + "{}";
}

std::vector<LimitCase> LimitCases() {
  // Taken from the reader itself, so the cases on either side of the limit move with it.
  const size_t cap = ReplyReader::kMaxHead;
  // About a minute of dribbling, one byte every half second.
  const std::string slow =
      "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(80, 's') + "\r\nContent-Length: 2\r\n\r\n{}";
  // In the dribbled case a byte arrives every half second, well inside the 2-second limit, so a
  // timer restarted by each read would never fire: the limit has to cover the exchange as a whole.
  // The cap cases get 60 seconds, far more than the test allows, so they pass only if the cap
  // itself stops the reading. Eight against nine interim replies, and a head of exactly the cap
  // against one byte more, fix both limits to the unit.
  return {
      {"DribbledHeaderEndsAtTheDeadline", Dribbled(slow), 1, 2, {}, "timeout"},
      {"EndlessHeaderPassesTheCap",
       Endless("HTTP/1.1 200 OK\r\nX-Endless: ", std::string(4096, 'e')),
       60,
       60,
       {},
       "unreadable"},
      {"EndlessContinuesPassTheCap", Endless("", Continues(1)), 60, 60, {}, "unreadable"},
      {"EightContinuesAreRead", {Continues(8) + test::HttpReply("{}")}, 60, 60, "{}"},
      {"NineContinuesAreTooMany", {Continues(9) + test::HttpReply("{}")}, 60, 60, {}, "unreadable"},
      {"HeadOfExactlyTheCap", {ReplyWithHead(cap)}, 60, 60, "{}"},
      {"HeadOneByteOverTheCap", {ReplyWithHead(cap + 1)}, 60, 60, {}, "unreadable"},
      // A byte per send still arrives whole within limits far below the default; not 1 and
      // 1 second, which a loaded machine under Wine has missed.
      {"TrickledReplyUnderSmallLimits", {test::HttpReply("{}"), true}, 5, 5, "{}"},
      // A server that takes the connection but never answers the TLS hello: the handshake
      // belongs to connecting.
      {"SilentTlsHandshakeEndsAtTheConnectLimit", {""}, 1, 60, {}, "timeout", "https"},
  };
}

class ExchangeLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ExchangeLimits, EndByTheDeadlineOrAtTheCap) {
  const LimitCase& c = GetParam();
  test::TestServer server;
  server.Script(c.reply);
  TransportSettings transport;
  transport.connect_seconds = c.connect_seconds;
  transport.io_seconds = c.io_seconds;
  const std::string url = c.url_scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/x";
  // The bound of 20 seconds checked below lies above the largest small limits, 5 and 5, and below
  // the 60-second ones. A cap case that ended only by timeout would therefore fail here, even
  // before its code is looked at.
  const auto start = std::chrono::steady_clock::now();
  const PostResult result = PostRequest(url, "{}", {}, transport);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.body, c.body) << result.failure.detail;
  if (!c.body) {
    EXPECT_EQ(result.failure.kind, Kind::kUnknown);
    EXPECT_EQ(result.failure.code, c.code) << result.failure.detail;
  }
  // Well before the dribble would have ended, and long before a server that never stops.
  EXPECT_LT(took, std::chrono::seconds(20));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeLimits, ::testing::ValuesIn(LimitCases()),
                         [](const auto& info) { return info.param.name; });

// A connection that cannot be made ends by connect_seconds, however long io_seconds.
TEST(ExchangeLimitConnect, ASilentPeerEndsTheExchangeAtTheConnectLimit) {
  // Held until the end of the test, so the port stays silent for the whole exchange.
  const std::unique_ptr<test::SilentPort> silent = test::OpenSilentPort();
  ASSERT_TRUE(silent);
  TransportSettings transport;
  transport.connect_seconds = 1;
  // Set far above the 30-second bound below, so an exchange that waited on this limit instead of
  // connect_seconds would be caught. The bound itself is loose to allow for a slow machine.
  transport.io_seconds = 600;
  const auto start = std::chrono::steady_clock::now();
  const PostResult result =
      PostRequest("http://127.0.0.1:" + std::to_string(silent->port()) + "/x", "{}", {}, transport);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(result.body);
  EXPECT_EQ(result.failure.code, "timeout") << result.failure.detail;
}

TEST(ExchangeLimitTexts, SayWhichCapAReplyPassed) {
  // Both caps give the same code, "unreadable", so only the words in the detail tell them apart.
  for (const auto& [bytes, words] : std::vector<std::pair<std::string, std::string>>{
           {ReplyWithHead(ReplyReader::kMaxHead + 1), "headers pass 64 KiB"},
           {Continues(9), "more than 8 interim"}}) {
    test::TestServer server;
    server.Script({bytes});
    const PostResult result = PostRequest(server.Url(), "{}");
    EXPECT_NE(result.failure.detail.find(words), std::string::npos) << result.failure.detail;
  }
}

struct DecodeCase {
  std::string name;
  std::string body;
  bool succeeded;
  // The status, a colon, then the message: "1:x". A missing member leaves its side empty, so {}
  // gives ":".
  std::string status_form;
  std::string bare_form;
};

class ReplyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Decode never fails outright: an unreadable body becomes a Reply that has not succeeded, with an
// empty status and a fixed message, so callers can ask for the error text in either form without
// checking first.
TEST_P(ReplyDecoding, ReadsStatusAndErrMsgAsText) {
  const Reply reply = Reply::Decode(GetParam().body);
  EXPECT_EQ(reply.Succeeded(), GetParam().succeeded);
  EXPECT_EQ(reply.ErrorText(ErrorForm::kStatus), GetParam().status_form);
  EXPECT_EQ(reply.ErrorText(ErrorForm::kBare), GetParam().bare_form);
}

// Success needs a status whose text is exactly "0", as a string or a number; "00" and " 0" fail.
// One flaw anywhere spoils the whole reply, even in a member nobody reads. The exponent 4294967297
// is 2^32 + 1, which 32-bit arithmetic would wrap to 1. LongFraction has 400 zeros before its 1
// and an exponent of 400, so its value is just 0.1 and must be accepted: digits and exponent have
// to be weighed together. Numbers too small for a double are readable, those too large are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyDecoding,
    ::testing::Values(
        DecodeCase{"TextZero", R"({"status":"0","errMsg":""})", true, "0:", ""},
        DecodeCase{"NumericZero", R"({"status":0})", true, "0:", ""},
        DecodeCase{"DoubleZero", R"({"status":"00","errMsg":"e"})", false, "00:e", "e"},
        DecodeCase{"SpacedZero", R"({"status":" 0"})", false, " 0:", ""},
        DecodeCase{"OneAndX", R"({"status":"1","errMsg":"x"})", false, "1:x", "x"},
        DecodeCase{"NumericStatus", R"({"status":1001,"errMsg":"密码错误"})", false,
                   "1001:密码错误", "密码错误"},
        DecodeCase{"MissingStatus", R"({"errMsg":"e"})", false, ":e", "e"},
        DecodeCase{"MissingBoth", R"({})", false, ":", ""},
        DecodeCase{"Empty", "", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"NotJson", "<html>oops</html>", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"JsonArray", R"([{"status":"0"}])", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"InvalidUtf8", "{\"status\":\"0\",\"errMsg\":\"\xC3\x28\"}", false,
                   ":意外未知错误", "意外未知错误"},
        DecodeCase{"ByteOrderMark", "\xEF\xBB\xBF{\"status\":\"0\"}", true, "0:", ""},
        DecodeCase{"Spaced", " \r\n{ \"status\" : \"1\" ,\t\"errMsg\":\"e\" }\n", false, "1:e",
                   "e"},
        DecodeCase{"Escapes", R"({"status":"2","errMsg":"\u4e2d\"\\\/\n\ud83d\ude00"})", false,
                   "2:中\"\\/\n😀", "中\"\\/\n😀"},
        DecodeCase{"LoneSurrogate", R"({"status":"0","errMsg":"\ud800"})", false, ":意外未知错误",
                   "意外未知错误"},
        DecodeCase{"Overlong", "{\"status\":\"0\",\"x\":\"\xC0\xAF\"}", false, ":意外未知错误",
                   "意外未知错误"},
        DecodeCase{"RawControl", "{\"status\":\"0\",\"x\":\"a\tb\"}", false, ":意外未知错误",
                   "意外未知错误"},
        DecodeCase{"TrailingText", R"({"status":"0"} x)", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"TwoObjects", R"({"status":"0"}{})", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"TrailingComma", R"({"status":"0",})", false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"BadNumber", R"({"status":"0","n":01})", false, ":意外未知错误", "意外未知错误"},
        // A number past the largest double makes the reply unreadable, as a parser finds it.
        DecodeCase{"HugeExponent", R"({"status":"0","n":4E294967297})", false, ":意外未知错误",
                   "意外未知错误"},
        DecodeCase{"JustPastTheLargestDouble", R"({"status":"0","n":-1.7976931348623159e308})",
                   false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"WholePastTheLargestDouble",
                   R"({"status":"0","n":)" + std::string(309, '9') + "}", false, ":意外未知错误",
                   "意外未知错误"},
        DecodeCase{"LargestDouble", R"({"status":"0","n":1.7976931348623157e308})", true, "0:", ""},
        DecodeCase{"LongWholeUnderTheLargestDouble",
                   R"({"status":"0","n":)" + std::string(308, '9') + ".5}", true, "0:", ""},
        DecodeCase{"LongFraction", R"({"status":"0","n":0.)" + std::string(400, '0') + "1e400}",
                   true, "0:", ""},
        DecodeCase{"Underflow", R"({"status":"0","n":1e-4294967297})", true, "0:", ""},
        DecodeCase{"LastKeyWins", R"({"status":"1","status":"0"})", true, "0:", ""},
        DecodeCase{"NestedStatusIgnored", R"({"a":{"status":"0"},"b":[1,2.5e-3,true,null]})", false,
                   ":", ""},
        DecodeCase{"TooDeep", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}",
                   false, ":意外未知错误", "意外未知错误"},
        DecodeCase{"ConnectionFailure",
                   R"({"status":"404","errMsg":"连接失败,请检查网络是否正常。"})", false,
                   "404:连接失败,请检查网络是否正常。", "连接失败,请检查网络是否正常。"}),
    [](const auto& info) { return info.param.name; });

// Long strings are checked eight bytes at a time: a byte that ends or breaks the string
// must be seen at whatever offset it stands.
TEST(ReplyStrings, EveryByteCountsAtEveryOffset) {
  struct Byte {
    std::string text;
    bool readable;  // inside a string
    // What the text decodes to; left empty for unreadable bytes, where it is not compared.
    std::string unquoted;
  };
  // 0x1F is the last control character JSON forbids raw in a string, while 0x7F is allowed. 0xFF
  // never occurs in UTF-8, and E4 B8 is 中 without its third byte, so the filler or quote that
  // follows breaks the sequence.
  const Byte bytes[] = {{"\t", false, ""},    {"\x1F", false, ""},    {"\x7F", true, "\x7F"},
                        {"\\\"", true, "\""}, {"\\\\", true, "\\"},   {"\xFF", false, ""},
                        {"中", true, "中"},   {"\xE4\xB8", false, ""}};
  auto repeated = [](std::string_view unit, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += unit;
    return text;
  };
  // ASCII around the byte, and Chinese, whose three-byte steps reach every offset too.
  for (const std::string_view filler : {"a", "中"}) {
    for (const Byte& b : bytes) {
      // Each value has 19 fillers in total, with the byte under test after 0 to 19 of them. With 中
      // the offset grows by three, and since 3 and 8 share no factor, every position in an
      // eight-byte word is reached: nine bytes in is position 1 again.
      for (size_t before = 0; before < 20; ++before) {
        const std::string filler_before = repeated(filler, before);
        const std::string filler_after = repeated(filler, 19 - before);
        const std::string value = filler_before + b.text + filler_after;
        const Reply reply = Reply::Decode(R"({"status":"0","errMsg":")" + value + "\"}");
        EXPECT_EQ(reply.Succeeded(), b.readable) << ::testing::PrintToString(value);
        if (b.readable) {
          EXPECT_EQ(reply.ErrorText(ErrorForm::kBare), filler_before + b.unquoted + filler_after);
        }
      }
    }
  }
  // Two stops in one word: the first one decides.
  EXPECT_FALSE(Reply::Decode("{\"status\":\"0\",\"errMsg\":\"ab\x01\\\"cd\"}").Succeeded());
  // Two escapes side by side in one word: each backslash must take exactly the character after it,
  // or the second escape would be read out of step.
  EXPECT_EQ(Reply::Decode(R"({"status":"0","errMsg":"ab\"\\cd"})").ErrorText(ErrorForm::kBare),
            "ab\"\\cd");
  // A quote inside the run ends the string early: what follows is then no JSON.
  EXPECT_FALSE(Reply::Decode(R"({"status":"0","errMsg":"aaaaaaaaa"aaaaaaaaaa"})").Succeeded());
}

TEST(ReplyMembers, IntegersTextsAndItems) {
  const Reply reply = Reply::Decode(
      R"({"status":"0","n":7200,"s":"3600","f":12.9,"e":-7.2e3,"huge":1e300,"big":4294967297,"bad":"x","items":[1],"o":{"a":1}})");
  // Integer takes a number or a string holding one, and cuts off the fraction: 12.9 gives 12. Text
  // that is no number and a missing member both give 0, so a caller cannot tell them from a real
  // zero.
  EXPECT_EQ(reply.Integer("n"), 7200);
  EXPECT_EQ(reply.Integer("s"), 3600);
  EXPECT_EQ(reply.Integer("f"), 12);
  EXPECT_EQ(reply.Integer("e"), -7200);
  // Far too large for an integer, so it gives 0, while 4294967297, which is 2^32 + 1, keeps its
  // low 32 bits and gives 1.
  EXPECT_EQ(reply.Integer("huge"), 0);
  EXPECT_EQ(reply.Integer("big"), 1);
  EXPECT_EQ(reply.Integer("bad"), 0);
  EXPECT_EQ(reply.Integer("missing"), 0);
  EXPECT_EQ(reply.Text("n"), "7200");
  EXPECT_EQ(reply.Text("o"), R"({"a":1})");
  EXPECT_EQ(reply.Text("missing"), "");
  EXPECT_EQ(reply.Elements("items"), std::vector<std::string_view>{"1"});
  // An object is not a list, so it yields no elements rather than an error.
  EXPECT_TRUE(Reply::Decode(R"({"items":{}})").Elements("items").empty());
}

// A member that is not a string is handed out as it stands in the text, spaces and all,
// wherever it is read: a reply, an item of its list, the login data.
TEST(ReplyMembers, NonStringsAsTheyStand) {
  // Kept in a named variable because the items below are string_views, which own no text of their
  // own.
  const JsonObject object(
      R"({"e":1e2,"o":{"a": 1},"t":true,"n":null,"items":[ {"k": 1.50} , "s", [2] ]})");
  EXPECT_EQ(object.Text("e"), "1e2");
  EXPECT_EQ(object.Text("o"), R"({"a": 1})");
  EXPECT_EQ(object.Text("t"), "true");
  EXPECT_EQ(object.Text("n"), "null");
  const std::vector<std::string_view> items = object.Elements("items");
  // Spaces around an item are dropped, those inside it stay, and a string item keeps its quotes.
  EXPECT_EQ(items, (std::vector<std::string_view>{R"({"k": 1.50})", R"("s")", "[2]"}));
  EXPECT_EQ(JsonObject(std::string(items.front())).Text("k"), "1.50");
  // The second item is the quoted string "s": valid JSON, but not an object, so it is not readable
  // as one.
  EXPECT_FALSE(JsonObject(std::string(items[1])).readable());
  EXPECT_TRUE(JsonObject(R"({"o":1})").Elements("o").empty());
  // Login data may give the phone or password as a bare number. The digits are kept as written, so
  // 1e2 stays "1e2" and does not turn into 100.
  const LoginData login = ReadLoginData(R"({"phone": 13800000000, "psw":1e2})");
  EXPECT_EQ(login.phone, "13800000000");
  EXPECT_EQ(login.psw, "1e2");
}

}  // namespace
}  // namespace corvane
