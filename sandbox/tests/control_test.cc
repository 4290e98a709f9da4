// The /_sandbox/ endpoints: who may use them, what they refuse, the world and the log they
// show, and the console page.
#include "control.h"

#include <gmock/gmock.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "operations.h"
#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Each text as a peer's address and as a Host header.
TEST(ControlPeers, OnlyLoopbackAddressesAndNamesAreLoopback) {
  // The two flags are the expected results of IsLoopback and IsLoopbackHost. A peer is a bare
  // numeric address, so names, ports and brackets fail in the first column and may pass in the
  // second. An IPv4 address mapped into IPv6 is judged by the IPv4 part. The rows with a loopback
  // name followed by more labels would pass if just the start of the text were compared.
  const std::tuple<const char*, bool, bool> kCases[] = {
      {"127.0.0.1", true, true},
      {"127.8.9.10", true, true},
      {"::1", true, true},
      {"0:0:0:0:0:0:0:1", true, true},
      {"::ffff:127.0.0.1", true, true},
      {"128.0.0.1", false, false},
      {"10.0.0.1", false, false},
      {"::ffff:10.0.0.1", false, false},
      {"::2", false, false},
      {"fe80::1", false, false},
      {"", false, true},  // no Host: an HTTP/1.0 client, never a browser
      {"localhost", false, true},
      {"127.0.0.1 ", false, false},
      {"127.1", false, false},
      {"127.0.0.1:8810", false, true},
      {"localhost:8810", false, true},
      {"[::1]:8810", false, true},
      {"[::1]", false, true},
      {"evil.example:8810", false, false},
      {"127.0.0.1.evil.example", false, false},
      {"localhost.evil.example:8810", false, false},
      {"192.0.2.7:8810", false, false},
      {"[::1]x", false, false},
      {"[::1", false, false},
      {"[fe80::1]:8810", false, false},
  };
  for (const auto& [text, address, host] : kCases) {
    EXPECT_EQ(IsLoopback(text), address) << text;
    EXPECT_EQ(IsLoopbackHost(text), host) << text;
  }
}

// One Host header set against one --host value, with the answer IsSandboxHost must give.
struct HostCase {
  const char* host;
  const char* listen_host;  // --host
  bool sandbox;             // on port 8810, http
};

// The port is compared as a number, so 08810 passes and 88100 does not, and a Host without a port
// means port 80 here. A name given as --host matches in any case of letters, while localhost must
// be in lower case. A wildcard --host admits numeric addresses but still no foreign name.
const HostCase kHostCases[] = {
    {"127.0.0.1:8810", "127.0.0.1", true},
    {"localhost:8810", "127.0.0.1", true},
    {"LOCALHOST:8810", "127.0.0.1", false},  // as the control endpoints take it
    {"[::1]:8810", "::1", true},
    {"127.0.0.2:8810", "127.0.0.1", true},
    {"", "127.0.0.1", true},            // no Host: an HTTP/1.0 client
    {"127.0.0.1", "127.0.0.1", false},  // port 80
    {"127.0.0.1:8811", "127.0.0.1", false},
    {"127.0.0.1:08810", "127.0.0.1", true},
    {"127.0.0.1:88100", "127.0.0.1", false},
    {"127.0.0.1:x", "127.0.0.1", false},
    {"rebound.example:8810", "127.0.0.1", false},
    {"localhost.rebound.example:8810", "127.0.0.1", false},
    {"192.0.2.7:8810", "127.0.0.1", false},
    {"192.0.2.7:8810", "192.0.2.7", true},
    {"till-box:8810", "till-box", true},
    {"TILL-BOX:8810", "till-box", true},
    {"192.0.2.7:8810", "0.0.0.0", true},
    {"[2001:db8::7]:8810", "::", true},
    {"rebound.example:8810", "0.0.0.0", false},
    {"0.0.0.0:8810", "0.0.0.0", true},
    {"[::1", "127.0.0.1", false},
    // Numbers as only some readers take them name no host, whatever they resolve to.
    {"127.0.0.010:8810", "127.0.0.1", false},
    {"127.1:8810", "127.0.0.1", false},
    {"0x7f.0.0.1:8810", "0.0.0.0", false},
    {"2130706433:8810", "0.0.0.0", false},
    {"[::1%1]:8810", "::", false},
    {"[::ffff:127.0.0.01]:8810", "::", false},
    {"[::ffff:127.0.0.1]:8810", "127.0.0.1", true},
};

// Each Host a service request may carry, for a sandbox on port 8810.
TEST(ServiceHost, OnlyTheSandboxsOwnNamesWithItsPort) {
  for (const HostCase& row : kHostCases) {
    // The last argument is the scheme's default port, which stands in when the Host names none.
    EXPECT_EQ(IsSandboxHost(row.host, row.listen_host, 8810, 80), row.sandbox)
        << row.host << " with --host " << row.listen_host;
  }
  // With 443 as the default, a Host without a port fits a sandbox on 443 and not one on 8843.
  EXPECT_TRUE(IsSandboxHost("localhost", "127.0.0.1", 443, 443));
  EXPECT_FALSE(IsSandboxHost("localhost", "127.0.0.1", 8843, 443));
}

// A page that had its name resolve to 127.0.0.1 sends its own Host: no endpoint answers it.
TEST(ControlAccess, RefusesARequestForAnotherHost) {
  for (const char* path : {"/_sandbox/", "/_sandbox/console.js", "/_sandbox/log", "/_sandbox/state",
                           "/_sandbox/faults"}) {
    // Everything but the Host is in order: the peer is loopback, the control header is set and the
    // body is a valid rule. The 403 can therefore come from the Host alone.
    for (const char* method : {"GET", "POST", "DELETE"}) {
      State state;
      Service service(state, "127.0.0.1:0");
      ServedReply outcome = service.Handle({.method = method,
                                            .path = path,
                                            .target = path,
                                            .host = "rebound.example:8810",
                                            .body = R"({"fault":"RequestMicroPay=reset"})",
                                            .peer = "127.0.0.1",
                                            .control = "1"});
      // DELETE on /_sandbox/ gives 405 in kAccessCases below; 403 here shows that the Host is
      // judged before the method.
      EXPECT_EQ(outcome.http_status, 403) << method << " " << path;
      EXPECT_THAT(outcome.body, HasSubstr("rebound.example")) << method << " " << path;
      // For a POST to the faults path the body would have added a rule, so an empty table shows
      // that the refusal came before the change.
      EXPECT_TRUE(service.faults().Rules().empty());
    }
  }
}

// One control request, by its method, path, peer and header, with the HTTP status it must get.
struct AccessCase {
  const char* method;
  const char* path;
  const char* peer;
  const char* control;  // the X-Sandbox-Control header
  int status;
};

// The rows also fix the order of the checks. A peer that is not loopback gets 403 even with the
// header. A POST to the log gets 403 without the header and 405 with it, so the header is looked
// at before the method. The header's value must be exactly "1": "true" is refused. A GET needs no
// header, and an unknown path gives 404.
const AccessCase kAccessCases[] = {
    {"GET", "/_sandbox/state", "192.0.2.7", "", 403},
    {"GET", "/_sandbox/faults", "10.0.0.1", "1", 403},
    {"POST", "/_sandbox/faults", "::ffff:192.0.2.7", "1", 403},
    {"POST", "/_sandbox/faults", "127.0.0.1", "", 403},
    {"POST", "/_sandbox/faults", "127.0.0.1", "true", 403},
    {"DELETE", "/_sandbox/faults", "::1", "", 403},
    {"GET", "/_sandbox/state", "127.0.0.1", "", 200},
    {"GET", "/_sandbox/faults", "::1", "", 200},
    {"POST", "/_sandbox/faults", "127.0.0.1", "1", 200},
    {"POST", "/_sandbox/faults", "::ffff:127.0.0.1", "1", 200},
    {"PUT", "/_sandbox/faults", "127.0.0.1", "1", 405},
    {"POST", "/_sandbox/state", "127.0.0.1", "1", 405},
    {"GET", "/_sandbox/", "192.0.2.7", "", 403},
    {"GET", "/_sandbox/console.js", "::ffff:192.0.2.7", "", 403},
    {"GET", "/_sandbox/log", "10.0.0.1", "", 403},
    {"POST", "/_sandbox/log", "127.0.0.1", "", 403},
    {"POST", "/_sandbox/", "127.0.0.1", "", 403},
    {"GET", "/_sandbox/", "127.0.0.1", "", 200},
    {"GET", "/_sandbox/console.js", "::1", "", 200},
    {"GET", "/_sandbox/log", "127.0.0.1", "", 200},
    {"POST", "/_sandbox/log", "127.0.0.1", "1", 405},
    {"DELETE", "/_sandbox/", "127.0.0.1", "1", 405},
    {"GET", "/_sandbox/console", "127.0.0.1", "", 404},
    {"POST", "/_sandbox/expire-tokens", "127.0.0.1", "", 403},
    {"POST", "/_sandbox/expire-tokens", "10.0.0.1", "1", 403},
    {"POST", "/_sandbox/expire-tokens", "127.0.0.1", "1", 200},
    {"GET", "/_sandbox/expire-tokens", "127.0.0.1", "", 405},
};

// Decided in the service from the peer's address, which no test can fake over loopback.
TEST(ControlAccess, RefusesOtherPeersAndChangesWithoutTheHeader) {
  for (const AccessCase& row : kAccessCases) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path + " from " + row.peer + " with '" +
                 row.control + "'");
    // A new world and service for each row, so that a rule added by one row is not counted in the
    // next.
    State state;
    Service service(state, "127.0.0.1:0");
    // An empty Host passes the host check, which leaves the peer, header, method and path to
    // decide. Each row sends the same rule as its body, whether or not the endpoint reads it.
    ServedReply outcome = service.Handle({.method = row.method,
                                          .path = row.path,
                                          .target = row.path,
                                          .host = "",
                                          .body = R"({"fault":"RequestMicroPay=reset"})",
                                          .peer = row.peer,
                                          .control = row.control});
    EXPECT_EQ(outcome.http_status, row.status) << outcome.body;
    // Only an accepted POST to the faults path may leave a rule. Wrapping one side in std::string
    // makes these comparisons of text, not of pointers.
    bool added = row.status == 200 && row.method == std::string("POST") &&
                 row.path == std::string("/_sandbox/faults");
    EXPECT_EQ(service.faults().Rules().size(), added ? 1u : 0u);
    // Refusals must be JSON objects as well, so an answer of another type has to be a success.
    if (outcome.content_type.starts_with("application/json")) {
      EXPECT_TRUE(json::parse(outcome.body).is_object()) << outcome.body;
    } else {
      EXPECT_EQ(outcome.http_status, 200) << outcome.body;  // only the page's files are not JSON
    }
  }
}

// Opened as binary so that line endings are not converted before the comparison. A file that
// cannot be read gives an empty text, which the caller must rule out.
std::string SourceFile(const std::string& name) {
  std::ifstream file(std::string(CORVANE_SANDBOX_CONSOLE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The page's files as they are in the source tree, byte for byte, under a policy that runs
// no script or style but their own and never lets the browser guess another type.
TEST(ConsolePage, ServesTheSourceFilesWithAStrictPolicy) {
  const std::tuple<const char*, const char*, const char*> kFiles[] = {
      {"/_sandbox/", "console.html", "text/html; charset=utf-8"},
      {"/_sandbox/console.js", "console.js", "text/javascript; charset=utf-8"},
      {"/_sandbox/console.css", "console.css", "text/css; charset=utf-8"},
  };
  State state;
  Service service(state, "127.0.0.1:0");
  for (const auto& [path, file, type] : kFiles) {
    SCOPED_TRACE(path);
    ServedReply outcome = service.Handle({.method = "GET",
                                          .path = path,
                                          .target = path,
                                          .host = "",
                                          .body = "",
                                          .peer = "127.0.0.1",
                                          .control = ""});
    EXPECT_EQ(outcome.http_status, 200);
    EXPECT_EQ(outcome.content_type, type);
    std::string source = SourceFile(file);
    // Without this an unreadable source file would equal an empty answer, and the comparison below
    // would pass.
    ASSERT_FALSE(source.empty()) << file;
    // EXPECT_TRUE prints just this message on failure, where EXPECT_EQ would print both files.
    EXPECT_TRUE(outcome.body == source) << "the compiled-in " << file << " differs from the source";
    // Looking up a missing header in the map gives an empty text, so its absence fails the checks
    // below instead of ending the test.
    std::map<std::string, std::string> headers(outcome.headers.begin(), outcome.headers.end());
    EXPECT_EQ(headers["X-Content-Type-Options"], "nosniff");
    const std::string& policy = headers["Content-Security-Policy"];
    EXPECT_THAT(policy, HasSubstr("default-src 'none'"));
    EXPECT_THAT(policy, HasSubstr("script-src 'self';"));
    // Rules out both 'unsafe-inline' and 'unsafe-eval'.
    EXPECT_THAT(policy, Not(HasSubstr("unsafe")));
  }
  // The policy forbids inline script, so the page must have none.
  EXPECT_THAT(SourceFile("console.html"), Not(HasSubstr("<script>")));
  // Inline handlers are blocked by the same policy. The source can stand for the served page
  // because the loop above compared the two.
  EXPECT_THAT(SourceFile("console.html"), Not(HasSubstr("onclick")));
}

TEST(LogRing, NumbersLinesAndKeepsTheLatest) {
  LogRing ring(3);
  // Numbering starts at 1, so a last of 0 means that nothing has been written yet.
  EXPECT_EQ(Json::parse(ring.After(0)), Json::parse(R"({"lines":[],"last":0})"));
  // Five lines in a ring of three: 1 and 2 are dropped, and the rest keep their numbers 3 to 5.
  for (int i = 1; i <= 5; ++i) ring.Add({{"n", i}});
  EXPECT_EQ(Json::parse(ring.After(0)), Json::parse(R"({"lines":[{"n":3,"seq":3},{"n":4,"seq":4},
                                                     {"n":5,"seq":5}],"last":5})"));
  EXPECT_EQ(Json::parse(ring.After(4)), Json::parse(R"({"lines":[{"n":5,"seq":5}],"last":5})"));
  EXPECT_EQ(Json::parse(ring.After(5)), Json::parse(R"({"lines":[],"last":5})"));
  // A number beyond the latest is no error: no lines come back, and last still tells the reader
  // where the log stands.
  EXPECT_EQ(Json::parse(ring.After(9)), Json::parse(R"({"lines":[],"last":5})"));
}

// Repeats a whole piece, which a character of several bytes needs; the std::string(count, char)
// constructor repeats a single byte.
std::string Repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A text over the limit keeps its first bytes, up to a whole character, and says how many
// went; shorter texts, numbers and keys stay as they were.
TEST(LogRing, CutsLongTextsWithAMark) {
  LogRing ring;
  std::string api(4000000, 'x');
  std::string subject = Repeated("测", 1000);  // 3000 bytes, 3 to a character
  // Long texts are placed at the top, inside an object and inside an array, to show that the
  // cutting reaches nested values.
  ring.Add({{"operation", api},
            {"message", {{"subject", subject}, {"tradeNo", "T1"}, {"items", {api, 7}}}}});
  Json line = Json::parse(ring.After(0))["lines"][0];
  // 4000000 bytes less the 2048 kept leaves 3997952.
  std::string cut_api = std::string(LogRing::kMostTextBytes, 'x') + "…[cut 3997952 bytes]";
  EXPECT_EQ(line["operation"], cut_api);
  // The limit of 2048 bytes falls inside a character: 682 whole ones take 2046 bytes, and 3000 -
  // 2046 = 954 are cut.
  EXPECT_EQ(line["message"]["subject"], Repeated("测", 682) + "…[cut 954 bytes]");
  EXPECT_EQ(line["message"]["tradeNo"], "T1");
  EXPECT_EQ(line["message"]["items"], Json::array({cut_api, 7}));
  EXPECT_EQ(line["seq"], 1);
}

// Many texts each under the limit: the big value becomes its compact text, cut, so one line
// stays within its ceiling and the small values beside it are kept.
TEST(LogRing, CutsALineOfManyTextsToItsCeiling) {
  Json message = Json::object();
  // 100 texts of 1000 bytes exceed the line's 65536 bytes together, while each is below the 2048
  // at which a single text is cut.
  for (int i = 0; i < 100; ++i) message["k" + std::to_string(i)] = std::string(1000, 'm');
  LogRing ring;
  ring.Add(
      {{"time", "2026-01-01 00:00:00"}, {"operation", "RequestMicroPay"}, {"message", message}});
  std::string answer = ring.After(0);
  Json line = Json::parse(answer)["lines"][0];
  // Measured with "seq" in the line, as the ceiling counts it.
  EXPECT_LE(Dump(line).size(), LogRing::kMostLineBytes);
  EXPECT_EQ(line["operation"], "RequestMicroPay");
  // This conversion throws unless the value is a string, so it also shows that the object was
  // replaced by its text.
  std::string text = line["message"];
  EXPECT_TRUE(text.starts_with("{\"k0\":\"mmm")) << text.substr(0, 20);
  // The message is plain ASCII, so the cut falls exactly at 2048 bytes and the mark counts all the
  // rest.
  EXPECT_THAT(text, ::testing::EndsWith(
                        "…[cut " + std::to_string(Dump(message).size() - LogRing::kMostTextBytes) +
                        " bytes]"));
  // So many values that even cut they would not fit: the time stays, with a mark.
  Json wide = {{"time", "2026-01-01 00:00:01"}};
  // At 2000 bytes each, these values are below the length a cut leaves, so cutting cannot shorten
  // them, and together they come to about 200000 bytes.
  for (int i = 0; i < 100; ++i) wide["k" + std::to_string(i)] = std::string(2000, 'w');
  ring.Add(wide);
  // The mark counts the whole line as it was handed to Add, before "seq" was put in.
  EXPECT_EQ(Json::parse(ring.After(1))["lines"][0],
            Json({{"time", "2026-01-01 00:00:01"},
                  {"cut", "…[cut " + std::to_string(Dump(wide).size()) + " bytes]"},
                  {"seq", 2}}));
}

// However large the lines, the ring and so one answer stay within the byte ceiling, and
// what is kept is the latest, without a gap.
TEST(LogRing, KeepsItsAnswerWithinTheByteCeiling) {
  // The ring's byte ceiling, and the texts of 1500 bytes in each line.
  const std::pair<size_t, int> kCases[] = {{10000, 4}, {LogRing::kMostBytes, 40}};
  // With 4 texts a line takes about 6000 bytes, so a ring of 10000 holds one line. With 40 it
  // takes about 60000, still below the ceiling for one line, so it stays uncut and about 69 fit in
  // the full-sized ring.
  for (const auto& [bytes, texts] : kCases) {
    SCOPED_TRACE(bytes);
    // The line limit of 1000 is above the 200 lines added, so only the byte ceiling can push lines
    // out.
    LogRing ring(LogRing::kMostLines, bytes);
    Json message = Json::object();
    for (int i = 0; i < texts; ++i) message["k" + std::to_string(i)] = std::string(1500, 'm');
    for (int i = 0; i < 200; ++i) ring.Add({{"n", i}, {"message", message}});
    std::string answer = ring.After(0);
    EXPECT_LE(answer.size(), bytes);
    Json log = Json::parse(answer);
    EXPECT_EQ(log["last"], 200);
    ASSERT_FALSE(log["lines"].empty());
    EXPECT_LT(log["lines"].size(), 200u);
    EXPECT_EQ(log["lines"].back()["seq"], 200);
    for (size_t i = 0; i < log["lines"].size(); ++i) {
      // The kept lines must run without a gap up to 200: if 69 are held, the first is 200 - 69 + 1
      // = 132.
      EXPECT_EQ(log["lines"][i]["seq"], 200 - log["lines"].size() + 1 + i);
    }
  }
}

class ControlEndpoints : public SandboxTest {};

TEST_F(ControlEndpoints, ChangesWithoutTheHeaderAreRefused) {
  HttpAnswer added = Control("POST", "/_sandbox/faults", R"({"fault":"RequestMicroPay=reset"})",
                             /*with_header=*/false);
  EXPECT_EQ(added.status, 403);
  EXPECT_THAT(added.Json()["error"].get<std::string>(), HasSubstr("X-Sandbox-Control: 1"));
  // A rule is added with the header first, so that the refused DELETE has something it could have
  // removed.
  ASSERT_EQ(SetFault("RequestMicroPay=reset").status, 200);
  EXPECT_EQ(Control("DELETE", "/_sandbox/faults", "", false).status, 403);
  EXPECT_EQ(Control("GET", "/_sandbox/faults", "", false).Json()["faults"].size(), 1u);
}

// The console offers every operation a switch can name, in the table's order.
TEST_F(ControlEndpoints, TheSwitchesNameTheOperations) {
  json answer = Control("GET", "/_sandbox/faults", "", false).Json();
  // An ASSERT, so that the loop does not index past the end of a shorter list.
  ASSERT_EQ(answer["operations"].size(), Operations().size());
  for (size_t i = 0; i < Operations().size(); ++i) {
    EXPECT_EQ(answer["operations"][i], Operations()[i].name);
  }
  // The two keys are "operations" and "faults"; another one added to the answer would fail here.
  EXPECT_EQ(answer.size(), 2u);
}

TEST_F(ControlEndpoints, RefusesABodyThatIsNoRule) {
  // The first four bodies are not an object with a text under "fault": plain text, an array, a
  // number and another key. They share one message. The last has the right shape and fails on the
  // rule itself, so it gets a message about the kind.
  const std::pair<const char*, const char*> kCases[] = {
      {"RequestMicroPay=reset", "expected the JSON body {\"fault\":"},
      {"[\"RequestMicroPay=reset\"]", "expected the JSON body {\"fault\":"},
      {R"({"fault":5})", "expected the JSON body {\"fault\":"},
      {R"({"rule":"RequestMicroPay=reset"})", "expected the JSON body {\"fault\":"},
      {R"({"fault":"RequestMicroPay=explode"})", "unknown kind 'explode'"},
  };
  for (const auto& [body, error] : kCases) {
    HttpAnswer answer = Control("POST", "/_sandbox/faults", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_THAT(answer.Json()["error"].get<std::string>(), HasSubstr(error)) << body;
  }
  // Checked after the loop, so it covers all the refused bodies at once.
  EXPECT_EQ(Control("GET", "/_sandbox/faults").Json()["faults"], json::array());
}

TEST_F(ControlEndpoints, TheStateShowsTheLedgerWithoutSecrets) {
  LogIn();
  json paid = MicroPay("T1", seed::kPaysAtOnce, "0.05");
  ASSERT_EQ(Refund("T1", "R1", "0.03")["status"], "0");
  json waiting = MicroPay("T2", seed::kNeverConfirms, "0.10");
  // The query's answer is not needed: the call is there to show that T2 stays USERPAYING after
  // being asked about.
  Query("T2");
  json revoked = MicroPay("T3", seed::kPaysAtOnce, "1.00");
  ASSERT_EQ(Revoke("T3")["status"], "0");
  ASSERT_EQ(Member("WXCardCodeConsume", {{"code", "880000000001"},
                                         {"cardId", "pCorvaneCard001"},
                                         {"testCondition", ""},
                                         {"consumeMoney", "0"}})["status"],
            "0");

  HttpAnswer answer = Control("GET", "/_sandbox/state", "", false);
  ASSERT_EQ(answer.status, 200);
  json state = answer.Json();
  // Builds the row expected for one payment. The transaction id is taken from the payment's own
  // reply, since the sandbox chooses it.
  auto payment = [](const char* trade_no, const char* status, const char* total,
                    const char* refunded, const json& reply) {
    return json{{"tradeNo", trade_no},     {"channel", "WXPAY"},
                {"payStatus", status},     {"totalFee", total},
                {"refundedFee", refunded}, {"transactionId", reply["transactionId"]}};
  };
  // A partial refund of 0.03 is enough to turn T1 to "Refund". Revoking T3 keeps its total of 1.00
  // and does not count as refunded money.
  EXPECT_EQ(state["payments"], json::array({payment("T1", "Refund", "0.05", "0.03", paid),
                                            payment("T2", "USERPAYING", "0.10", "0.00", waiting),
                                            payment("T3", "Revoked", "1.00", "0.00", revoked)}));
  EXPECT_EQ(state["refunds"],
            json::parse(R"([{"tradeNo":"T1","refundNo":"R1","refundFee":"0.03"}])"));
  EXPECT_EQ(state["couponsUsed"], json::parse(R"([{"cardId":"pCorvaneCard001",
                                                    "code":"880000000001",
                                                    "openId":"oCorvaneDemo0001"}])"));
  ASSERT_EQ(state["members"].size(), 4u);
  json member = Member("GetMemberInfo", {{"openId", "oCorvaneDemo0001"}});
  // Without the reply's status and message, what is left of GetMemberInfo must equal the row in
  // the state, so the two views of a member have to change together.
  member.erase("status");
  member.erase("errMsg");
  EXPECT_EQ(state["members"][0], member);

  for (const std::string& secret :
       {access_token_, api_key_, std::string(seed::kPassword), std::string(seed::kSoftKey)}) {
    // Searches the raw text of the answer, so a secret would be found under whatever key it
    // appeared.
    EXPECT_THAT(answer.body, Not(HasSubstr(secret)));
  }
}

TEST_F(ControlEndpoints, TheLogShowsEachRequestOnceWithItsSecretsMasked) {
  LogIn();
  ASSERT_EQ(SetFault("QueryPayStatus=drop-reply").status, 200);
  MicroPay("T1", seed::kPaysAtOnce);
  // Sent with plain Post because the fault drops the reply and leaves nothing to decode.
  Post(PayWire("QueryPayStatus", {{"custServiceID", seed::kPayCustServiceId},
                                  {"channel", "WXPAY"},
                                  {"tradeNo", "T1"},
                                  {"gateParams", ""},
                                  {"extendParams", ""}}));

  HttpAnswer answer = Control("GET", "/_sandbox/log?after=0", "", false);
  ASSERT_EQ(answer.status, 200);
  json log = answer.Json();
  // Two lines from the login, then the payment and the query. Setting the fault and reading the
  // log are control requests and add no line.
  ASSERT_EQ(log["last"], 4);
  std::vector<std::string> operations;
  for (const json& line : log["lines"]) operations.push_back(line["operation"]);
  EXPECT_EQ(operations, (std::vector<std::string>{"OAuthLogin", "GetAccessToken", "RequestMicroPay",
                                                  "QueryPayStatus"}));
  const json& pay = log["lines"][2];
  EXPECT_EQ(pay["seq"], 3);
  EXPECT_EQ(pay["checks"]["signature"], "ok");
  EXPECT_EQ(pay["message"]["tradeNo"], "T1");
  EXPECT_EQ(pay["message"]["accessToken"], "***");
  EXPECT_EQ(pay["message"]["authCode"], "***");
  EXPECT_EQ(pay["reply"]["status"], "0");
  // The "fault" key appears on the line a fault struck, so its absence marks an ordinary request.
  EXPECT_FALSE(pay.contains("fault"));
  EXPECT_EQ(log["lines"][3]["fault"], "drop-reply");
  EXPECT_EQ(log["lines"][1]["reply"]["accessToken"], "***");
  for (const std::string& secret :
       {access_token_, api_key_, std::string(seed::kPassword), std::string(seed::kPaysAtOnce)}) {
    EXPECT_THAT(answer.body, Not(HasSubstr(secret)));
  }

  json later = Control("GET", "/_sandbox/log?after=3", "", false).Json();
  ASSERT_EQ(later["lines"].size(), 1u);
  EXPECT_EQ(later["lines"][0]["operation"], "QueryPayStatus");
  // Not a number, negative, followed by other text, and too big for 64 bits: each must be refused,
  // not read as some other number.
  for (const char* bad : {"x", "-1", "3x", "99999999999999999999999"}) {
    EXPECT_EQ(Control("GET", std::string("/_sandbox/log?after=") + bad, "", false).status, 400)
        << bad;
  }
}

// What once took the sandbox to gigabytes: a flood of requests with huge texts. The log the
// console reads stays within its ceiling and still shows the latest request.
TEST_F(ControlEndpoints, AFloodOfHugeRequestsKeepsTheLogWithinItsCeiling) {
  LogIn();
  std::string api(64 * 1024, 'x');
  Fields extra{{"channel", "WXPAY"}, {"tradeNo", "T1"}};
  // 40 texts of 1500 bytes, each too short to be cut, make a line of about 60000 bytes, just under
  // the ceiling for one line.
  for (int i = 0; i < 40; ++i) extra.emplace_back("k" + std::to_string(i), std::string(1500, 'm'));
  for (int i = 0; i < 200; ++i) {
    Wire wire = MicroPayWire("F" + std::to_string(i), seed::kPaysAtOnce);
    // Even rounds send one huge operation name and odd rounds many middling values, so both ways
    // of filling the log are mixed. The last round, 199, is odd, which the checks at the end rely
    // on.
    if (i % 2 == 0) {
      wire.body = R"({"api":")" + api + R"(","accessToken":"AT","encryptMsg":"x"})";
    } else {
      wire =
          PayWire("RequestMicroPay", extra);  // fails its keys check, after the message is logged
    }
    ASSERT_EQ(Post(wire).status, 200) << i;
  }
  HttpAnswer answer = Control("GET", "/_sandbox/log", "", false);
  ASSERT_EQ(answer.status, 200);
  EXPECT_LE(answer.body.size(), LogRing::kMostBytes);
  json log = answer.Json();
  // Two lines from the login and 200 from the loop, counted even though the oldest have been
  // dropped.
  EXPECT_EQ(log["last"], 202);
  ASSERT_FALSE(log["lines"].empty());
  EXPECT_LT(log["lines"].size(), 200u);
  EXPECT_EQ(log["lines"].back()["seq"], 202);
  // 1500 bytes is below the limit for one text, so the latest line still holds its values whole.
  EXPECT_EQ(log["lines"].back()["message"]["k0"], std::string(1500, 'm'));
  // The line before the last comes from round 198, an even one, so it carries the huge name.
  const json& huge = log["lines"][log["lines"].size() - 2];
  EXPECT_EQ(huge["operation"], std::string(LogRing::kMostTextBytes, 'x') + "…[cut " +
                                   std::to_string(api.size() - LogRing::kMostTextBytes) +
                                   " bytes]");
  for (const json& line : log["lines"]) EXPECT_LE(line.dump().size(), LogRing::kMostLineBytes);
}

// The same for the service: a page under another name pays nothing, and meets no fault.
TEST_F(ControlEndpoints, AServiceRequestForAnotherHostIsRefused) {
  LogIn();
  // This fault would swallow the answer, so receiving the 403 shows that the Host was judged
  // before the fault could act.
  ASSERT_EQ(SetFault("RequestMicroPay=drop-reply").status, 200);
  Wire wire = MicroPayWire("T1", seed::kPaysAtOnce);
  // The port is the right one, which leaves the name as the sole reason to refuse.
  wire.host = "rebound.example:" + std::to_string(port_);
  HttpAnswer answer = Post(wire);
  EXPECT_EQ(answer.status, 403);
  EXPECT_THAT(answer.Json()["errMsg"].get<std::string>(), HasSubstr("rebound.example"));
  EXPECT_EQ(Control("GET", "/_sandbox/state", "", false).Json()["payments"], json::array());
  EXPECT_EQ(Control("GET", "/_sandbox/faults", "", false).Json()["faults"].size(), 1u);
  // A refused request is still logged, with the offending name under checks.
  json log = Control("GET", "/_sandbox/log", "", false).Json();
  EXPECT_THAT(log["lines"].back()["checks"]["host"].get<std::string>(),
              HasSubstr("rebound.example"));
  // The till's own names for the sandbox pass.
  ASSERT_EQ(Control("DELETE", "/_sandbox/faults").status, 200);
  // The fault was removed just above, as it would drop the reply to a payment. Only the Host
  // header differs between the rounds, and each has its own tradeNo so that no payment repeats an
  // earlier one.
  for (std::string host : {"localhost", "127.0.0.1", "[::1]"}) {
    Wire pay = MicroPayWire("T-" + host, seed::kPaysAtOnce);
    pay.host = host + ":" + std::to_string(port_);
    EXPECT_EQ(Post(pay).status, 200) << host;
  }
}

// Every token issued so far stops serving at once, whatever the lifetime, and the next
// login serves as before.
TEST_F(ControlEndpoints, ExpireTokensEndsEveryTokenIssued) {
  LogIn();
  // Kept because the second LogIn replaces both members, and the first session is tried again
  // below.
  std::string first_token = access_token_, first_key = api_key_;
  LogIn();
  EXPECT_EQ(Control("POST", "/_sandbox/expire-tokens", "", false).status, 403);
  // The refused request must not have expired anything, so the token still pays.
  EXPECT_EQ(MicroPay("T1", seed::kPaysAtOnce)["status"], "0");
  HttpAnswer expired = Control("POST", "/_sandbox/expire-tokens");
  ASSERT_EQ(expired.status, 200);
  // Both sessions are counted: a second login does not end the first.
  EXPECT_EQ(expired.Json(), json({{"expired", 2}}));
  EXPECT_EQ(Query("T1")["status"], "1006");
  // Token and key go back together, since each login has its own pair.
  access_token_ = first_token;
  api_key_ = first_key;
  EXPECT_EQ(Query("T1")["errMsg"], "accessToken已过期,请重新登录");
  LogIn();
  // The payment made before the expiry is still found: expiring tokens leaves the orders alone.
  EXPECT_EQ(Query("T1")["payStatus"], "Success");
  // Just the newest token is counted; the two that had already expired are not counted again.
  EXPECT_EQ(Control("POST", "/_sandbox/expire-tokens").Json(), json({{"expired", 1}}));
}

}  // namespace
}  // namespace sandbox::test
