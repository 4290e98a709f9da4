// The exports through an HTTP proxy: plain http as absolute-URI requests with the proxy's
// credentials, https through a CONNECT tunnel; a proxy that refuses, cannot be reached or
// drops the tunnel ends as code "proxy", naming what happened; bypassed hosts go direct.
#include "support/proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane.h"
#include "pipeline/http.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

// The Basic credentials below and their encoding, as `printf %s 'user:pa55' | base64` gives it.
constexpr char kCredentials[] = "user:pa55";
constexpr char kAuthorization[] = "Basic dXNlcjpwYTU1";
constexpr char kLoginOk[] = R"({"status":"0","errMsg":"","code":"C1"})";
constexpr char kTokenOk[] =
    R"({"status":"0","accessToken":"ACC","refreshToken":"REF","apiKey":"KEY","expiresIn":7200})";
constexpr char kPaid[] = R"({"status":"0","payStatus":"Success"})";
const std::string kLoginData = R"({"phone":"13800000000","psw":"pw"})";

// The defaults are the good credentials and no bypassed hosts, so a test spells out just what it
// varies. An empty credentials string stands for a proxy used without a login.
TransportSettings Through(uint16_t proxy_port, std::string credentials = kCredentials,
                          std::vector<std::string> bypass = {}) {
  TransportSettings transport;
  transport.connect_seconds = 30;
  transport.io_seconds = 30;
  transport.proxy =
      ProxySettings{"127.0.0.1", proxy_port, std::move(credentials), std::move(bypass)};
  return transport;
}

struct LastOutcome {
  std::string kind, code, detail;
};
// Uses EXPECT because gtest's ASSERT macros return void and so cannot stand in a function that
// returns a value.
LastOutcome Last() {
  char kind[16], code[16], detail[1024];
  EXPECT_EQ(GetLastOutcome(kind, code, detail), 1);
  return {kind, code, detail};
}

class ThroughProxy : public test::ClientTest {
 protected:
  // A successful login takes two replies from the script, kLoginOk and then kTokenOk, so tests
  // queue both before the call. The results land in the fixture's buffers, where the test can read
  // access or error afterwards.
  CorvaneBool Login() {
    return GetTokenEx(access, refresh, key, expires, kLoginData.c_str(), error);
  }
  CorvaneBool Pay(Buffer& out) {
    return RequestMicroPay("WXPAY", "T-1", "130000000000000001", "0.01", "x", "001", "",
                           kLoginData.c_str(), out);
  }
  Buffer access, refresh, key, expires, error;
};

// What the service got, as the client sent it to the proxy: the absolute URI in the request
// line, the same headers, the proxy's credentials last.
std::string AsSentToTheProxy(const test::RecordedRequest& at_origin, uint16_t origin_port) {
  std::string raw = at_origin.raw;
  raw.replace(0, 5, "POST http://127.0.0.1:" + std::to_string(origin_port));
  // The offset of 2 steps past the line end of the last header and stops before the empty line, so
  // the new header, with its own line end, becomes the last one and the body stays as it was.
  raw.insert(raw.find("\r\n\r\n") + 2,
             std::string("Proxy-Authorization: ") + kAuthorization + "\r\n");
  return raw;
}

TEST_F(ThroughProxy, LogsInAndPaysOverHttp) {
  test::TestServer& origin = server;
  // The argument is the Proxy-Authorization value this proxy demands; a request with another
  // value, or with none, is answered 407.
  const test::TestProxy proxy({kAuthorization});
  ASSERT_NE(proxy.port(), 0);
  testing::SetTransport(Through(proxy.port()));
  origin.Script({Json(kLoginOk), Json(kTokenOk)});
  ASSERT_EQ(Login(), 1) << error.text();
  EXPECT_EQ(access.text(), "ACC");
  LoggedIn();
  origin.Script(Json(kPaid));
  Buffer out;
  EXPECT_EQ(Pay(out), 1) << out.text();

  // The proxy's record and the origin's are compared index by index, which works because each
  // request makes one visit: two for the login and one for the payment.
  const std::vector<test::ProxyVisit> visits = proxy.Visits();
  const std::vector<test::RecordedRequest> requests = origin.Requests();
  // Both sizes are asserted, not just expected, since the loop below indexes requests and paths by
  // the position in visits.
  ASSERT_EQ(visits.size(), 3u);
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::string> paths{"/OpenApi.ashx", "/OpenApi.ashx", "/gate/pay"};
  for (size_t i = 0; i < visits.size(); ++i) {
    EXPECT_EQ(requests[i].Path(), paths[i]);
    EXPECT_EQ(visits[i].authorization, kAuthorization);
    EXPECT_EQ(visits[i].answered, 0);  // the origin answered
    // The head the proxy read, joined to what it passed on, must equal the origin's copy with the
    // absolute URI and the credentials put back. A changed, lost or reordered byte in any header
    // or body shows here.
    EXPECT_EQ(visits[i].head + visits[i].to_origin, AsSentToTheProxy(requests[i], origin.port()));
  }
  EXPECT_EQ(requests[2].EnvelopeMember("api"), "RequestMicroPay");
}

TEST_F(ThroughProxy, WithoutCredentialsSendsNoProxyAuthorization) {
  const test::TestProxy proxy;
  testing::SetTransport(Through(proxy.port(), ""));
  server.Script({Json(kLoginOk), Json(kTokenOk)});
  ASSERT_EQ(Login(), 1) << error.text();
  for (const test::ProxyVisit& visit : proxy.Visits()) {
    EXPECT_EQ(visit.head.find("Proxy-Authorization"), std::string::npos) << visit.head;
    // The check ends at the question mark, so the query's content is left open.
    EXPECT_TRUE(visit.request_line.starts_with(
        "POST http://127.0.0.1:" + std::to_string(server.port()) + "/OpenApi.ashx?"))
        << visit.request_line;
  }
}

// One way for the proxy to fail a login. All cases share the same expected result and differ in
// how the failure is provoked and in the words of the detail.
struct RefusalCase {
  std::string name;
  test::ProxyOptions proxy;
  std::string credentials;
  std::string scheme;  // of the service's URL
  std::string detail;  // words the detail holds
  // When false, the proxy is shut down before the login, which leaves a port that nobody listens
  // on.
  bool proxy_listens = true;
};

class ProxyRefusals : public ThroughProxy, public ::testing::WithParamInterface<RefusalCase> {};

// The caller sees the same in each case: 0, the general connection-failed text, kind "unknown" and
// code "proxy". The detail alone tells the cases apart, and it must name the proxy's address.
TEST_P(ProxyRefusals, EndAsProxyFailures) {
  const RefusalCase& c = GetParam();
  // Held in an optional so that the test can destroy it early. The port is read first, because
  // both the transport settings and the expected detail need it after the proxy is gone.
  std::optional<test::TestProxy> proxy(std::in_place, c.proxy);
  const uint16_t proxy_port = proxy->port();
  ASSERT_NE(proxy_port, 0);
  if (!c.proxy_listens) proxy.reset();
  // The https service is never reached: the tunnel fails first.
  const std::string origin = c.scheme == "https" ? "https://localhost:1" : server.Url("");
  testing::ResetLibrary(origin + "/OpenApi.ashx");
  testing::SetTransport(Through(proxy_port, c.credentials));
  // These replies should stay unused. They are queued so that a login which got past the proxy
  // would succeed and be caught by the checks below, rather than fail for lack of an answer.
  server.Script({Json(kLoginOk), Json(kTokenOk)});
  EXPECT_EQ(Login(), 0);
  EXPECT_EQ(error.text(), test::kConnectionFailed);
  const LastOutcome last = Last();
  EXPECT_EQ(last.kind, "unknown");
  EXPECT_EQ(last.code, "proxy") << last.detail;
  EXPECT_NE(last.detail.find("127.0.0.1:" + std::to_string(proxy_port)), std::string::npos)
      << last.detail;
  EXPECT_NE(last.detail.find(c.detail), std::string::npos) << last.detail;
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The https cases use CONNECT, so DroppedTunnel has to be one of them: plain http has no tunnel to
// drop. OriginBeyondTheProxyUnreachable asks for no credentials, so its CONNECT gets as far as
// localhost:1 and comes back as 502.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusals,
    ::testing::Values(
        RefusalCase{"WrongCredentialsOverHttp",
                    {kAuthorization},
                    "user:wrong",
                    "http",
                    "answered HTTP 407"},
        RefusalCase{
            "MissingCredentialsOverHttp", {kAuthorization}, "", "http", "answered HTTP 407"},
        RefusalCase{"WrongCredentialsForConnect",
                    {kAuthorization},
                    "user:wrong",
                    "https",
                    "answered HTTP 407"},
        RefusalCase{"DroppedTunnel",
                    {"", /*drop_tunnel=*/true},
                    "",
                    "https",
                    "closed the tunnel to localhost:1"},
        RefusalCase{"OriginBeyondTheProxyUnreachable", {}, "", "https", "answered HTTP 502"},
        RefusalCase{"ProxyNotListening", {}, "", "http", "cannot reach", false}),
    [](const auto& info) { return info.param.name; });

// Another status passes through as the service gave it; 407, 403 and 502 are the proxy's,
// wherever they came from.
TEST_F(ThroughProxy, OnlyTheProxysOwnStatusesCountAsTheProxys) {
  const test::TestProxy proxy;
  testing::SetTransport(Through(proxy.port()));
  server.Script({test::HttpReply("{}", 500, "Oops")});
  EXPECT_EQ(Login(), 0);
  EXPECT_EQ(Last().code, "http-500");
  // This 407 is written by the scripted service, as the proxy here demands no credentials, and it
  // still ends as "proxy".
  server.Script({test::HttpReply("{}", 407, "Proxy Authentication Required")});
  EXPECT_EQ(Login(), 0);
  EXPECT_EQ(Last().code, "proxy");
}

TEST_F(ThroughProxy, ABypassedHostGoesDirect) {
  const test::TestProxy proxy;
  testing::SetTransport(Through(proxy.port(), "", {"localhost", "127.0.0.1"}));
  server.Script({Json(kLoginOk), Json(kTokenOk)});
  ASSERT_EQ(Login(), 1) << error.text();
  EXPECT_TRUE(proxy.Visits().empty());
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_TRUE(server.Last().request_line.starts_with("POST /OpenApi.ashx?"));
}

struct BypassCase {
  std::string host;
  std::vector<std::string> bypass;
  bool through;
};

class Bypass : public ::testing::TestWithParam<BypassCase> {};

// Asks the matching function directly, so nothing is sent and the proxy's name and port play no
// part.
TEST_P(Bypass, ExactHostsAndDotDomains) {
  const ProxySettings proxy{"proxy", 3128, "", GetParam().bypass};
  EXPECT_EQ(GoesThroughProxy(proxy, GetParam().host), GetParam().through) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bypass,
    ::testing::Values(BypassCase{"api.example.com", {}, true},
                      BypassCase{"api.example.com", {"api.example.com"}, false},
                      BypassCase{"API.Example.COM", {"api.example.com"}, false},
                      BypassCase{"api.example.com", {"example.com"}, true},
                      BypassCase{"api.example.com", {"other", ".example.com"}, false},
                      BypassCase{"a.b.example.com", {".example.com"}, false},
                      BypassCase{"example.com", {".example.com"}, true},
                      BypassCase{"badexample.com", {".example.com"}, true},
                      BypassCase{"api.example.com.evil", {".example.com"}, true},
                      BypassCase{"example.com", {""}, true}, BypassCase{"::1", {"::1"}, false},
                      // An address is in no domain, though its text ends like one.
                      BypassCase{"127.0.0.1", {".0.0.1"}, true},
                      BypassCase{"10.1.2.3", {".2.3", ".3"}, true},
                      BypassCase{"a.example.test", {".example.test"}, false},
                      BypassCase{"127.0.0.1", {"127.0.0.1"}, false}));

// Credentials as `printf %s CREDENTIALS | base64` encodes them: every padding, and UTF-8.
TEST(ProxyAuthorization, IsBase64OfTheCredentials) {
  // The length in bytes modulo 3 decides the padding: "a:b" has 3 bytes and needs none, "abc:d"
  // has 5 and gets one "=", "ab:c" has 4 and gets two. The last entry is 13 bytes in UTF-8, four
  // characters of 3 bytes and a colon, so it gets two as well.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"user:pa55", "dXNlcjpwYTU1"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"a:b", "YTpi"},
      {"ab:c", "YWI6Yw=="},
      {"abc:d", "YWJjOmQ="},
      {"用户:密码", "55So5oi3OuWvhueggQ=="},
  };
  const HttpUrl url = *ParseHttpUrl("http://api.example.com:8080/p?q=1");
  for (const auto& [credentials, encoded] : cases) {
    const ProxySettings proxy{"proxy", 3128, credentials, {}};
    const std::string request = BuildPostRequest(url, "{}", &proxy);
    // The whole request is compared, which also fixes the order of the headers. Content-Length
    // counts the body "{}" alone, and the port appears both in the request line and in Host.
    EXPECT_EQ(request,
              "POST http://api.example.com:8080/p?q=1 HTTP/1.0\r\n"
              "Connection: keep-alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 2\r\n"
              "Host: api.example.com:8080\r\n"
              "Accept: text/html, */*\r\n"
              "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
              "Proxy-Authorization: Basic " +
                  encoded + "\r\n\r\n{}")
        << credentials;
  }
}

}  // namespace
}  // namespace corvane
