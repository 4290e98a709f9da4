// The exports over https against the host-side sandbox of the tls_sandbox fixture, on every
// port (under Wine too): login to the endpoint, then discovery hands out an https gateway
// that the payment exports use. The test CA is trusted through the port's own seam.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "corvane.h"
#include "support/fixture.h"
#include "support/proxy.h"

namespace corvane {
namespace {

std::string ReadCertificates(const std::string& name) {
  std::ifstream in(CORVANE_TLS_TEST_CERTS "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kOrigin = "https://localhost:" + std::to_string(CORVANE_TLS_SANDBOX_PORT);

class TlsSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ca = ReadCertificates("ca.pem");
    ASSERT_FALSE(ca.empty()) << "no test CA: the tls_certs fixture did not run";
    if (!port::SetExtraTrustedCas(ca)) GTEST_SKIP() << "this port has no TLS client yet";
    testing::ResetLibrary(kOrigin + "/OpenApi.ashx");
  }

  CorvaneBool Login() {
    const std::string login = test::Ansi(R"({"phone":"13800000000","psw":"corvane-demo"})");
    return GetTokenEx(access, refresh, key, expires, login.c_str(), error);
  }

  test::Buffer access, refresh, key, expires, error;
};

TEST_F(TlsSandbox, LogsInAndPaysThroughTheHttpsGateway) {
  ASSERT_EQ(Login(), 1) << error.text();
  test::Buffer outText;
  EXPECT_EQ(GetPayConfigEx("WXPAY", outText), 1) << outText.text();
  EXPECT_EQ(Library().primary->softBind.serviceApiGate, kOrigin + "/gate/pay");
}

TEST_F(TlsSandbox, RefusesTheServerWithoutItsCa) {
  // Trust only a CA that did not issue the sandbox's certificate.
  ASSERT_TRUE(port::SetExtraTrustedCas(ReadCertificates("self-signed.pem")));
  EXPECT_EQ(Login(), 0);
  EXPECT_EQ(error.text(), test::kConnectionFailed);
  EXPECT_TRUE(access.untouched());
}

// The same sandbox with a certificate from the same CA that names localhost in its subject
// CN and nowhere else: refused before anything is sent, the certificate's problem named.
TEST_F(TlsSandbox, RefusesTheServerNamedOnlyInItsCn) {
  const std::string origin =
      "https://localhost:" + std::to_string(CORVANE_TLS_CN_ONLY_SANDBOX_PORT);
  testing::ResetLibrary(origin + "/OpenApi.ashx");
  EXPECT_EQ(Login(), 0);
  EXPECT_EQ(error.text(), test::kConnectionFailed);
  EXPECT_TRUE(access.untouched());
  char kind[16] = "", code[64] = "", detail[1024] = "";
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_STREQ(kind, "unknown");
  EXPECT_STREQ(code, "tls") << detail;
  EXPECT_NE(std::string(detail).find(
                "the certificate of localhost names it only in its subject CN, not in a subject "
                "alternative name"),
            std::string::npos)
      << detail;
}

// Through a proxy's CONNECT tunnel, verified end to end: the proxy carries only ciphertext.
TEST_F(TlsSandbox, LogsInAndPaysThroughAProxyThatSeesOnlyCiphertext) {
  // `printf %s 'till:s3cret' | base64`
  const test::TestProxy proxy({"Basic dGlsbDpzM2NyZXQ="});
  ASSERT_NE(proxy.port(), 0);
  TransportSettings transport;
  transport.connect_seconds = 30;
  transport.io_seconds = 30;
  transport.proxy = ProxySettings{"127.0.0.1", proxy.port(), "till:s3cret", {}};
  testing::SetTransport(transport);
  ASSERT_EQ(Login(), 1) << error.text();
  test::Buffer outText;
  const std::string login = test::Ansi(R"({"phone":"13800000000","psw":"corvane-demo"})");
  EXPECT_EQ(RequestMicroPay("WXPAY", "PROXY-1", "130000000000000001", "0.01", "x", "001", "",
                            login.c_str(), outText),
            1)
      << outText.text();

  const std::vector<test::ProxyVisit> visits = proxy.Visits();
  ASSERT_EQ(visits.size(), 4u);  // login, token, discovery, payment
  const std::string target = "localhost:" + std::to_string(CORVANE_TLS_SANDBOX_PORT);
  for (const test::ProxyVisit& visit : visits) {
    EXPECT_EQ(visit.request_line, "CONNECT " + target + " HTTP/1.1");
    EXPECT_NE(visit.head.find("\r\nHost: " + target + "\r\n"), std::string::npos) << visit.head;
    EXPECT_EQ(visit.authorization, "Basic dGlsbDpzM2NyZXQ=");
    EXPECT_EQ(visit.answered, 200);
    EXPECT_FALSE(visit.to_origin.empty());
    EXPECT_FALSE(visit.from_origin.empty());
    for (const std::string_view plain :
         {"POST", "HTTP/1.", "OpenApi.ashx", "/gate/pay", "encryptMsg", "accessToken"}) {
      EXPECT_EQ(visit.to_origin.find(plain), std::string::npos) << plain;
      EXPECT_EQ(visit.from_origin.find(plain), std::string::npos) << plain;
    }
  }
}

}  // namespace
}  // namespace corvane
