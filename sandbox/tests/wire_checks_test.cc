// Each request check refuses with a non-zero status and an errMsg that names the fault.
#include <gmock/gmock.h>

#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Starts from a request the sandbox accepts, spoils one piece of it, and checks the status and a
// fragment of the errMsg that come back. The login text passes through FlatMessage and Build into
// a Wire, so a change to the text is encrypted and signed along with the rest, while a change to
// the finished Wire leaves the signature as it was. Tests that need an issued token call LogIn
// first, which fills access_token_ and api_key_. The last tests write raw bytes to the port and
// count the answers, because they check where one request ends and the next begins.
class WireChecks : public SandboxTest {
 protected:
  // Extra fields land after psw and before the encryptMsg that FlatMessage appends. The order
  // matters, since the sandbox compares the message keys position by position.
  std::string LoginText(const Fields& extra = {}) {
    Fields fields = Common(app_id_);
    fields.insert(fields.end(), {{"phone", seed::kPhone}, {"psw", seed::kPassword}});
    fields.insert(fields.end(), extra.begin(), extra.end());
    return FlatMessage(fields);
  }
  // The appID serves as both envelope token and key, because no accessToken or apiKey has been
  // issued before login.
  Wire LoginWire(const std::string& text) { return Build("OAuthLogin", app_id_, app_id_, text); }
  // Compares the status inside the JSON reply, not the HTTP status, which Send drops. The part
  // need only occur somewhere in errMsg.
  void ExpectRefusal(const Wire& wire, const std::string& status, const std::string& part) {
    json reply = Send(wire);
    EXPECT_EQ(reply["status"], status) << reply.dump();
    EXPECT_THAT(reply["errMsg"].get<std::string>(), HasSubstr(part));
  }
};

// The baseline for the refusals below: the same request, left unspoiled, gets status 0, so a
// refusal there comes from the piece that was changed.
TEST_F(WireChecks, AWellFormedLoginPasses) {
  json reply = Send(LoginWire(LoginText()));
  EXPECT_EQ(reply["status"], "0") << reply.dump();
  EXPECT_FALSE(reply["code"].get<std::string>().empty());
}

TEST_F(WireChecks, RefusesAWrongSignature) {
  Wire wire = LoginWire(LoginText());
  // The 10 skips "signature=" and lands on the first hex digit. An 'A' becomes 'B' and anything
  // else becomes 'A', so the digit is sure to change yet stays upper-case hex, and the refusal is
  // about the value, not the form.
  size_t at = wire.query.find("signature=") + 10;
  wire.query[at] = wire.query[at] == 'A' ? 'B' : 'A';
  ExpectRefusal(wire, "4012", "signature does not match");
}

TEST_F(WireChecks, RefusesASignatureOverAnotherText) {
  Wire wire = LoginWire(LoginText());
  std::string other = LoginText();
  // The 11 is the length of the phone number. Both texts are well formed and encrypted under the
  // same key, so the swapped body decrypts and only the signature, still made over the first text,
  // fails to match.
  other.replace(other.find(seed::kPhone), 11, "13800000001");
  wire.body = LoginWire(other).body;
  ExpectRefusal(wire, "4012", "signature does not match");
}

TEST_F(WireChecks, RefusesAMessageEncryptedUnderAnotherKey) {
  std::string text = LoginText();
  Wire wire = Build("OAuthLogin", app_id_, "some-other-key-0123456789abcdef", text);
  ExpectRefusal(wire, "4011", "does not decrypt under the appID");
}

TEST_F(WireChecks, RefusesAnApiKeyRequestEncryptedUnderTheAppId) {
  // Without a login the token would be refused as unknown with 4010 before the key came into play.
  LogIn();
  Fields fields = Common(access_token_);
  fields.insert(fields.end(), {{"softBindID", ""}, {"serviceID", seed::kPrimaryServiceId}});
  Wire wire = Build("GetCustServiceList", access_token_, app_id_, FlatMessage(fields));
  ExpectRefusal(wire, "4011", "does not decrypt under the apiKey issued with this accessToken");
}

TEST_F(WireChecks, RefusesEncryptMsgThatIsNotBase64) {
  Wire wire = LoginWire(LoginText());
  // The envelope keeps its three keys in the right order, so the check reaches encryptMsg, where
  // the space is outside the Base64 alphabet.
  wire.body = R"({"api":"OAuthLogin","accessToken":")" + app_id_ + R"(","encryptMsg":"a b"})";
  ExpectRefusal(wire, "4011", "not standard Base64");
}

TEST_F(WireChecks, RefusesAnUnknownAccessToken) {
  Fields fields = Common("AT-never-issued");
  fields.insert(fields.end(), {{"softBindID", ""}, {"serviceID", seed::kPrimaryServiceId}});
  // The key can be any text: the token is refused before decryption, as no apiKey belongs to it.
  Wire wire = Build("GetCustServiceList", "AT-never-issued", "whatever", FlatMessage(fields));
  ExpectRefusal(wire, "4010", "accessToken 'AT-never-issued' is unknown");
}

TEST_F(WireChecks, RefusesALoginWhoseEnvelopeTokenIsNotTheAppId) {
  // The message inside still carries the appID as its accessToken; only the envelope's copy is
  // wrong.
  Wire wire = Build("OAuthLogin", "not-the-app-id", app_id_, LoginText());
  ExpectRefusal(wire, "4010", "the envelope's accessToken must be the appID");
}

TEST_F(WireChecks, RefusesAMessageTokenThatDiffersFromTheEnvelope) {
  // The envelope needs an issued token and its apiKey, or the request would be refused before the
  // two tokens are compared.
  LogIn();
  // "null" travels as the literal null and is read as that text, which differs too.
  for (const char* token : {"AT-other", "null"}) {
    SCOPED_TRACE(token);
    Fields fields = Common(token);
    fields.insert(fields.end(), {{"softBindID", ""}, {"serviceID", seed::kPrimaryServiceId}});
    Wire wire = Build("GetCustServiceList", access_token_, api_key_, FlatMessage(fields));
    ExpectRefusal(wire, "4010", "accessToken differs from the envelope's");
  }
}

TEST_F(WireChecks, RefusesAMissingMessageKey) {
  // Written out by hand because LoginText puts in both phone and psw. FlatMessage still adds
  // encryptMsg, so psw is the one key missing.
  std::string text = FlatMessage({{"appID", app_id_},
                                  {"appName", "Hestal"},
                                  {"accessToken", app_id_},
                                  {"phone", seed::kPhone}});
  ExpectRefusal(LoginWire(text), "4013", "missing key 'psw'");
}

TEST_F(WireChecks, RefusesAnUnexpectedMessageKey) {
  ExpectRefusal(LoginWire(LoginText({{"extra", "1"}})), "4013", "unexpected key 'extra'");
}

TEST_F(WireChecks, RefusesMisorderedMessageKeys) {
  // Counting from 1, appID, appName and accessToken fill positions 1 to 3, so psw stands at
  // position 4, where phone is due.
  std::string text = FlatMessage({{"appID", app_id_},
                                  {"appName", "Hestal"},
                                  {"accessToken", app_id_},
                                  {"psw", seed::kPassword},
                                  {"phone", seed::kPhone}});
  ExpectRefusal(LoginWire(text), "4013", "key 'psw' out of order: position 4 must be 'phone'");
}

TEST_F(WireChecks, RefusesEncryptMsgInsideTheMessageThatIsNotNull) {
  std::string text = LoginText();
  // Replaces the first "null" in the text, which is the value of encryptMsg as long as no earlier
  // field contains that word. The edit precedes Build, so decryption and signature still pass.
  text.replace(text.find("null"), 4, "\"null\"");
  ExpectRefusal(LoginWire(text), "4013", "'encryptMsg' must be the JSON literal null");
}

// The literal null stands for the text "null", which the appID check then refuses.
TEST_F(WireChecks, ReadsANullAppIdAsTheText) {
  std::string text = LoginText();
  // The 2 covers the quotes around the value, which must go too for null to be a literal. Only the
  // first match is replaced, so the message's accessToken keeps the appID.
  text.replace(text.find("\"" + app_id_ + "\""), app_id_.size() + 2, "null");
  ExpectRefusal(LoginWire(text), "4010", "appID 'null' is not the accepted appID");
}

TEST_F(WireChecks, RefusesANumberWhereTheLibraryWritesAString) {
  std::string text = LoginText();
  // 13 is the 11 digits plus their two quotes; dropping the quotes turns the string into a JSON
  // number with the same digits.
  text.replace(text.find("\"" + std::string(seed::kPhone) + "\""), 13, "13800000000");
  ExpectRefusal(LoginWire(text), "4013", "the value of 'phone' must be a JSON string");
}

TEST_F(WireChecks, RefusesAnEnvelopeWithMisorderedKeys) {
  Wire wire = LoginWire(LoginText());
  json envelope = json::parse(wire.body);
  // The original cipher text is put back unchanged, so the order of the first two keys is the only
  // difference.
  wire.body = R"({"accessToken":")" + app_id_ + R"(","api":"OAuthLogin","encryptMsg":")" +
              envelope["encryptMsg"].get<std::string>() + "\"}";
  ExpectRefusal(wire, "4003", "envelope: key 'accessToken' out of order");
}

TEST_F(WireChecks, RefusesABodyThatIsNotJson) {
  Wire wire = LoginWire(LoginText());
  wire.body = "api=OAuthLogin";
  ExpectRefusal(wire, "4003", "the body is not a JSON object");
}

TEST_F(WireChecks, RefusesAPercentEncodedBody) {
  Wire wire = LoginWire(LoginText());
  wire.body = "%7B%22api%22";
  ExpectRefusal(wire, "4003", "percent-encoded");
}

TEST_F(WireChecks, RefusesAnUnknownApi) {
  Wire wire = Build("PayEverything", app_id_, app_id_, LoginText());
  ExpectRefusal(wire, "4004", "unknown api 'PayEverything'");
}

TEST_F(WireChecks, RefusesAGatewayOperationPostedToTheEntryUrl) {
  LogIn();
  // An empty message would fail the key check with 4013, but the path is refused first, so its
  // content does not matter here.
  Wire wire = Build("GetPayConfig", access_token_, api_key_, "{}", "/OpenApi.ashx");
  ExpectRefusal(wire, "4005", "GetPayConfig is posted to /gate/pay");
}

TEST_F(WireChecks, RefusesAMissingQuery) {
  Wire wire = LoginWire(LoginText());
  wire.query.clear();
  ExpectRefusal(wire, "4002", "the query string is missing");
}

TEST_F(WireChecks, RefusesQueryParametersOutOfOrder) {
  Wire wire = LoginWire(LoginText());
  size_t rnd = wire.query.find("&rnd=");
  // Moves rnd to the front: "nonce=..&timestamp=..&signature=..&rnd=.." becomes
  // "rnd=..&nonce=..&timestamp=..&signature=..". All four parameters stay present and well formed.
  wire.query = wire.query.substr(rnd + 1) + "&" + wire.query.substr(0, rnd);
  ExpectRefusal(wire, "4002", "query parameter 1 must be nonce, found 'rnd'");
}

TEST_F(WireChecks, RefusesALowerCaseNonce) {
  Wire wire = LoginWire(LoginText());
  // 6 is the length of "nonce=" and 38 that of a GUID with hyphens and braces. Digits, hyphens and
  // braces pass through tolower unchanged, so only the letters' case is spoiled.
  for (size_t i = 6; i < 6 + 38; ++i) wire.query[i] = std::tolower(wire.query[i]);
  ExpectRefusal(wire, "4002", "query parameter nonce must be a GUID in upper-case registry form");
}

TEST_F(WireChecks, RefusesATimestampOffTheMinute) {
  Wire wire = LoginWire(LoginText());
  // Points at the timestamp's last digit. A multiple of 60 ends in 0, so the digit becomes 1 and
  // the time is one second past the minute.
  size_t at = wire.query.find("&signature=") - 1;
  wire.query[at] = wire.query[at] == '1' ? '2' : '1';
  ExpectRefusal(wire, "4002", "timestamp must be a multiple of 60");
}

TEST_F(WireChecks, RefusesAFiveDigitRnd) {
  Wire wire = LoginWire(LoginText());
  // rnd is the last parameter, so dropping the query's final character leaves it five digits.
  wire.query.pop_back();
  ExpectRefusal(wire, "4002", "query parameter rnd must be exactly 6 decimal digits");
}

TEST_F(WireChecks, RefusesAFifthQueryParameter) {
  Wire wire = LoginWire(LoginText());
  // The trailing separator opens an empty fifth parameter, which counts even without a name.
  wire.query += "&";
  ExpectRefusal(wire, "4002", "has 5 parameters");
}

TEST_F(WireChecks, RefusesAnotherMethodThanPost) {
  // Calls Post directly because Send offers no choice of method. The refusal still travels as HTTP
  // 200, with the failure in the JSON status.
  HttpAnswer answer = Post(LoginWire(LoginText()), "PUT");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Json()["status"], "4001");
  EXPECT_THAT(answer.Json()["errMsg"].get<std::string>(), HasSubstr("only POST is accepted"));
}

TEST_F(WireChecks, AnswersAnUnknownPathWith404) {
  Wire wire = LoginWire(LoginText());
  wire.path = "/nowhere";
  EXPECT_EQ(Post(wire).status, 404);
}

// A request head of HTTP/1.1, where a connection stays open unless it says otherwise.
std::string Head(uint16_t port, const std::string& length_header, const std::string& more = "") {
  // `more` must bring its own line ends, while length_header must not: the closing "\r\n\r\n" ends
  // that header and then the head.
  return "POST /gate/pay HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + more +
         length_header + "\r\n\r\n";
}

// Used with "HTTP/1.1 " to count status lines, and so the answers that came back on one
// connection.
size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// A body over the ceiling is refused from its stated length, unread: what follows the head
// is never taken for another request, as the connection closes after the answer.
TEST_F(WireChecks, RefusesABodyOverTheCeilingUnread) {
  std::string next = "GET /_sandbox/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer =
      Raw(Head(port_, "Content-Length: " + std::to_string(kMostBodyBytes + 1)) + next + next);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_THAT(answer, HasSubstr("a request body is at most 1048576 bytes"));
  EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
  // The sandbox goes on answering.
  EXPECT_EQ(Send(LoginWire(LoginText()))["status"], "0");
}

// A body of the ceiling's length is read and checked; a chunked one that grows past it is
// refused once it has, and its connection closes.
TEST_F(WireChecks, ReadsABodyUpToTheCeilingChunkedOrNot) {
  std::string whole(kMostBodyBytes, ' ');
  // Raw reads until the sandbox closes, hence "Connection: close". The target has no query, so
  // 4002 is the expected refusal and shows that the body passed the size limit.
  std::string answer =
      Raw(Head(port_, "Content-Length: " + std::to_string(whole.size()), "Connection: close\r\n") +
          whole);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(answer, HasSubstr("\"4002\""));
  std::string chunked = Head(port_, "Transfer-Encoding: chunked");
  // Each chunk is hex 1000, or 4096 bytes. With a ceiling of 1048576 the `<=` gives 257 chunks,
  // not 256, so the body ends one chunk over the limit.
  for (size_t sent = 0; sent <= kMostBodyBytes; sent += 4096) {
    chunked += "1000\r\n" + std::string(4096, ' ') + "\r\n";
  }
  answer = Raw(chunked);  // no last chunk: the sandbox must not wait for one
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413 "));
  EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
}

// A head whose request or body cannot be told for sure is refused with 400, and nothing after
// it is read as a request: what follows would otherwise be a body taken for the next
// request, or one request that a proxy in front and the sandbox read as two different ones.
// A head of 64 KiB is read, a longer one refused.
TEST_F(WireChecks, RefusesAHeadItCannotBeSureOf) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  // A head of exactly `size` bytes, its request line through the empty line.
  auto head_of = [&](size_t size) {
    const std::string start = "POST /x HTTP/1.1\r\n" + host + "X-Pad: ";
    // The 4 is the closing "\r\n\r\n". `size` must be at least start.size() + 4, or the unsigned
    // subtraction wraps.
    return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
  };
  // An accepted head shows as 200 on /gate/pay, even though the missing query is refused in the
  // JSON, and as 404 on /x, which is no known path. The length past 64 bits is 2^64, one more than
  // the largest unsigned 64-bit value.
  const struct {
    const char* name;
    std::string request;
    int status;  // 400: refused, and the connection closes after it
  } kCases[] = {
      {"a length of -1", Head(port_, "Content-Length: -1") + "{}", 400},
      {"a length past 64 bits", Head(port_, "Content-Length: 18446744073709551616") + "{}", 400},
      {"a length of 23 digits", Head(port_, "Content-Length: 99999999999999999999999"), 400},
      {"a length with a sign", Head(port_, "Content-Length: +2") + "{}", 400},
      {"a length in hex", Head(port_, "Content-Length: 0x2") + "{}", 400},
      {"a length that is a list", Head(port_, "Content-Length: 2, 2") + "{}", 400},
      {"an empty length", Head(port_, "Content-Length:") + "{}", 400},
      {"two lengths", Head(port_, "Content-Length: 2\r\nContent-Length: 2") + "{}", 400},
      {"a length beside chunks",
       Head(port_, "Content-Length: 2", "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n",
       400},
      {"another transfer coding", Head(port_, "Transfer-Encoding: gzip") + "{}", 400},
      {"chunks not the last coding",
       Head(port_, "Transfer-Encoding: chunked, gzip") + "2\r\n{}\r\n0\r\n\r\n", 400},
      {"two transfer codings",
       Head(port_, "Transfer-Encoding: chunked", "Transfer-Encoding: chunked\r\n") +
           "2\r\n{}\r\n0\r\n\r\n",
       400},
      {"a chunked body", Head(port_, "Transfer-Encoding: Chunked") + "2\r\n{}\r\n0\r\n\r\n", 200},
      {"two Host headers, this sandbox first",
       Head(port_, "Content-Length: 0", "Host: evil.test\r\n"), 400},
      {"two Host headers, this sandbox last",
       "POST /gate/pay HTTP/1.1\r\nHost: evil.test\r\n" + host + "Content-Length: 0\r\n\r\n", 400},
      {"a plain length", Head(port_, "Content-Length: 2") + "{}", 200},
      {"a length with spaces around it", Head(port_, "Content-Length:  2 ") + "{}", 200},
      {"a head of 64 KiB less a byte", head_of(kMostHeadBytes - 1), 404},
      {"a head of 64 KiB", head_of(kMostHeadBytes), 404},
      {"a head of 64 KiB and a byte", head_of(kMostHeadBytes + 1), 400},
      {"a head of 70 KiB", head_of(70 << 10), 400},
  };
  const std::string next = "GET /_sandbox/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const auto& c : kCases) {
    // Two more requests follow each case, the last asking to close so that Raw returns. An
    // accepted case must use up exactly its own body for both to be understood, giving three
    // answers; a refused one gives a single answer.
    const std::string answer =
        Raw(c.request + next + "POST /x HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 " + std::to_string(c.status) + " "))
        << c.name;
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), c.status == 400 ? 1u : 3u) << c.name;
  }
  // The sandbox goes on answering.
  EXPECT_EQ(Send(LoginWire(LoginText()))["status"], "0");
}

}  // namespace
}  // namespace sandbox::test
