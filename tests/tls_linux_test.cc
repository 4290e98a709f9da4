// https against a local OpenSSL server: every fault of the server's side ends as a failed
// exchange (the connection-failure reply at the exports), never a crash or a hang; a good
// server carries the same request bytes as plain http, and a second handshake resumes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "corvane.h"
#include "pipeline/http.h"
#include "support/fixture.h"
#include "support/proxy.h"
#include "support/relay.h"
#include "support/tls_listener.h"

namespace corvane {
namespace {

using test::TlsFault;
using test::TlsListener;
using test::TlsServing;
using test::TlsTestFile;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test CA is trusted the way the library trusts its compiled-in bundle.
class TrustTestCa : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(port::SetExtraTrustedCas(ReadFile(TlsTestFile("ca.pem")))); }
};
::testing::Environment* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

// A reply read up to the end of the stream: only the end itself says it is whole, so a
// cut inside its last record must not pass for an end.
constexpr char kBody[] =
    R"({"status":"0","errMsg":"","pad":"0123456789abcdefghijklmnopqrstuvwxyz"})";
test::ScriptedReply ToEndOfStream() {
  return {std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n") + kBody};
}

// The test server behind a TLS listener, reached as https://<host>:<port>.
struct HttpsServer {
  explicit HttpsServer(const TlsServing& serving, const std::string& host = "localhost") {
    std::unique_ptr<TlsListener> listener = TlsListener::Open(serving);
    tls = listener.get();
    if (listener)
      server = std::make_unique<test::TestServer>(std::move(listener), "https://" + host);
  }
  TlsListener* tls = nullptr;
  std::unique_ptr<test::TestServer> server;
};

class TlsFaults : public ::testing::TestWithParam<test::TlsFailureCase> {};

TEST_P(TlsFaults, EndAsAFailedExchange) {
  const test::TlsFailureCase& c = GetParam();
  const std::string host(c.host);
  HttpsServer https({std::string(c.certificate), c.fault}, host);
  ASSERT_TRUE(https.server) << "cannot serve " << c.certificate;
  test::TestServer& server = *https.server;
  server.Script({ToEndOfStream(), ToEndOfStream()});

  EXPECT_FALSE(PostRequest(server.Url(), "{}").body);
  testing::ResetLibrary(server.Url());
  test::Buffer outText;
  EXPECT_EQ(GetPayConfigEx("WXPAY", outText), 0);
  EXPECT_EQ(outText.text(), test::kConnectionFailed);
  char kind[16], code[16], detail[1024];
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(code, c.code) << detail;
  // Where it is the certificate, the detail names the host.
  if (c.fault == TlsFault::kNone) {
    EXPECT_NE(std::string(detail).find(host), std::string::npos) << detail;
  }
  EXPECT_NE(std::string(detail).find(c.detail), std::string::npos) << detail;
  // Before a handshake is whole nothing of the request is sent.
  EXPECT_EQ(server.RequestCount(), c.fault == TlsFault::kCutRecord ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsFaults, ::testing::ValuesIn(test::kTlsFailureCases),
                         [](const ::testing::TestParamInfo<test::TlsFailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The TLS 1.0 fault is real: the same server completes a handshake with a client that
// still allows TLS 1.0, so the refusal above is the library's minimum of TLS 1.2.
TEST(TlsFaultServers, Tls10OnlyServerDoesServeTls10) {
  std::unique_ptr<TlsListener> listener = TlsListener::Open({"localhost", TlsFault::kTls10Only});
  ASSERT_TRUE(listener);
  std::thread accept([&] { listener->Accept(); });
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  EXPECT_EQ(SSL_connect(ssl), 1);
  EXPECT_EQ(SSL_version(ssl), TLS1_VERSION);
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  accept.join();
  listener->Close();
}

// By name, by IPv4 literal and, where the machine has it, by IPv6 literal.
class TlsSuccess : public ::testing::TestWithParam<std::string> {};

TEST_P(TlsSuccess, ReadsTheWholeReply) {
  HttpsServer https({"localhost"}, GetParam());
  ASSERT_TRUE(https.server);
  https.server->Script({ToEndOfStream(), test::Json(kBody)});
  EXPECT_EQ(PostRequest(https.server->Url(), "{}").body, kBody);  // to the close
  EXPECT_EQ(PostRequest(https.server->Url(), "{}").body, kBody);  // by Content-Length
}

INSTANTIATE_TEST_SUITE_P(Hosts, TlsSuccess, ::testing::Values("localhost", "127.0.0.1"));

TEST(TlsExactBytes, ThePlaintextIsTheHttpRequest) {
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  test::TestServer http;
  constexpr std::string_view kQuery = "?nonce={A}&timestamp=60&signature=S&rnd=000001";
  const std::string body = "{\"api\":\"X\",\"中\":1}";
  for (test::TestServer* server : {https.server.get(), &http}) {
    server->Script(test::Json(kBody));
    ASSERT_EQ(PostRequest(server->Url(), body, kQuery).body, kBody);
  }
  const std::string port = std::to_string(https.server->port());
  EXPECT_EQ(https.server->Last().raw,
            "POST /OpenApi.ashx?nonce={A}&timestamp=60&signature=S&rnd=000001 HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 19\r\n"
            "Host: localhost:" +
                port +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n" +
                body);
  // Byte for byte what plain http sends, its Host line apart.
  std::string over_http = http.Last().raw;
  const std::string http_host = "Host: 127.0.0.1:" + std::to_string(http.port());
  over_http.replace(over_http.find(http_host), http_host.size(), "Host: localhost:" + port);
  EXPECT_EQ(https.server->Last().raw, over_http);
}

TEST(TlsSessions, SecondHandshakeIsResumedUntilTheTrustChanges) {
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  for (int i = 0; i < 4; ++i) https.server->Script(test::Json(kBody));
  ASSERT_TRUE(PostRequest(https.server->Url(), "{}").body);
  ASSERT_TRUE(PostRequest(https.server->Url(), "{}").body);
  // A resumed session skips verification: new trust means a full handshake again.
  ASSERT_TRUE(port::SetExtraTrustedCas(ReadFile(TlsTestFile("ca.pem"))));
  ASSERT_TRUE(PostRequest(https.server->Url(), "{}").body);
  ASSERT_TRUE(PostRequest(https.server->Url(), "{}").body);
  EXPECT_EQ(https.tls->Resumed(), (std::vector<bool>{false, true, false, true}));
}

TEST(TlsSessions, AreKeptPerHostAndPort) {
  HttpsServer by_name({"localhost"});
  ASSERT_TRUE(by_name.server);
  HttpsServer by_ip({"localhost"}, "127.0.0.1");
  ASSERT_TRUE(by_ip.server);
  for (HttpsServer* https : {&by_name, &by_ip}) {
    https->server->Script({test::Json(kBody), test::Json(kBody)});
    ASSERT_TRUE(PostRequest(https->server->Url(), "{}").body);
    ASSERT_TRUE(PostRequest(https->server->Url(), "{}").body);
    EXPECT_EQ(https->tls->Resumed(), (std::vector<bool>{false, true}));
  }
}

// One server reached on two ports of the same host (the second through a relay): the second
// port is not offered the first one's session, and each port resumes its own.
TEST(TlsSessions, AreNotOfferedToAnotherPortOfTheHost) {
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  const test::Relay relay(https.server->port());
  ASSERT_NE(relay.port(), 0);
  const std::string other = "https://localhost:" + std::to_string(relay.port()) + "/OpenApi.ashx";
  for (const std::string& url : {https.server->Url(), other, other, https.server->Url()}) {
    https.server->Script(test::Json(kBody));
    ASSERT_TRUE(PostRequest(url, "{}").body) << url;
  }
  EXPECT_EQ(https.tls->Resumed(), (std::vector<bool>{false, false, true, true}));
}

// Through a CONNECT tunnel the service gets byte for byte what it gets directly, and the
// session made directly is resumed through the tunnel: both belong to the service's
// host and port, whatever the connection runs through.
TEST(TlsThroughProxy, SameRequestBytesAndTheServicesSession) {
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  const test::TestProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  TransportSettings through;
  through.proxy = ProxySettings{"127.0.0.1", proxy.port(), "", {}};
  constexpr std::string_view kQuery = "?nonce={A}&timestamp=60&signature=S&rnd=000001";
  https.server->Script({test::Json(kBody), test::Json(kBody)});
  ASSERT_EQ(PostRequest(https.server->Url(), "{}", kQuery).body, kBody);
  const std::string direct = https.server->Last().raw;
  const PostResult proxied = PostRequest(https.server->Url(), "{}", kQuery, through);
  ASSERT_EQ(proxied.body, kBody) << proxied.failure.detail;
  EXPECT_EQ(https.server->Last().raw, direct);
  EXPECT_EQ(https.tls->Resumed(), (std::vector<bool>{false, true}));
  const std::vector<test::ProxyVisit> visits = proxy.Visits();
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].request_line,
            "CONNECT localhost:" + std::to_string(https.server->port()) + " HTTP/1.1");
  EXPECT_EQ(visits[0].to_origin.find("POST"), std::string::npos);
}

// The name checked is the service's, not the proxy's: a certificate for another name fails
// through the tunnel as it does directly.
TEST(TlsThroughProxy, TheServicesCertificateIsVerified) {
  HttpsServer https({"wrong-name"});
  ASSERT_TRUE(https.server);
  const test::TestProxy proxy;
  TransportSettings through;
  through.proxy = ProxySettings{"127.0.0.1", proxy.port(), "", {}};
  https.server->Script(test::Json(kBody));
  const PostResult result = PostRequest(https.server->Url(), "{}", {}, through);
  EXPECT_FALSE(result.body);
  EXPECT_EQ(result.failure.code, "tls") << result.failure.detail;
  EXPECT_EQ(https.server->RequestCount(), 0u);
}

TEST(TlsTrust, TextWithoutACertificateChangesNothing) {
  for (const char* pem : {"", "not a certificate",
                          "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    EXPECT_FALSE(port::SetExtraTrustedCas(pem)) << pem;
  }
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  https.server->Script(test::Json(kBody));
  EXPECT_EQ(PostRequest(https.server->Url(), "{}").body, kBody);
}

// What a call costs on a real network is its round trips: each export call is one request on
// one connection of its own, and over https every call after the first resumes its session
// (an abbreviated handshake), counted by the server for http and https alike.
TEST(RoundTrips, EachExportCallIsOneConnectionAndResumesItsSession) {
  constexpr char kPaid[] = R"({"status":"0","errMsg":"","payStatus":"Success","tradeNo":"T1"})";
  constexpr size_t kCalls = 3;
  test::TestServer http;
  HttpsServer https({"localhost"});
  ASSERT_TRUE(https.server);
  for (test::TestServer* server : {&http, https.server.get()}) {
    testing::ResetLibrary(server->Url());
    TQvcustomplatform& primary = *Library().primary;
    primary.token.accessToken = test::kToken;
    primary.token.apiKey = test::kApiKey;
    primary.softBind.custServiceID = "CS-PAY";
    primary.softBind.serviceApiGate = server->Url("/gate/pay");
    for (size_t call = 1; call <= kCalls; ++call) {
      server->Script(test::Json(kPaid));
      test::Buffer outText;
      ASSERT_EQ(QueryPayStatus("WXPAY", "T1", "", "", outText), 1) << outText.text();
      EXPECT_EQ(server->ConnectionCount(), call) << server->Url();
      EXPECT_EQ(server->RequestCount(), call) << server->Url();
    }
  }
  EXPECT_EQ(https.tls->Resumed(), (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace corvane
