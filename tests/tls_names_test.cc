// Which hosts a certificate names, by ConnectTls's rule, on every port (under Wine too): a
// name only by a DNS subject alternative name (a wildcard as the whole left-most label), an
// IP literal only by an IP-address one, by its bytes; never by the subject's CN. Checked on
// the certificates themselves, since no resolver here knows the names a wildcard stands for;
// the handshakes of tls_linux_test, port_tls_test and tls_sandbox_test show the same rule
// is the one a connection meets.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/port_internal.h"
#include "util/host_name.h"

namespace corvane::port {
namespace {

std::string ReadCertificate(const std::string& name) {
  std::ifstream in(CORVANE_TLS_TEST_CERTS "/" + name + ".pem", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct NameCase {
  const char* certificate;  // of make_tls_certs.sh
  const char* host;
  const char* problem;  // "" when it names host, else a part of the detail
};

constexpr char kCnOnly[] = "names it only in its subject CN, not in a subject alternative name";

const NameCase kNameCases[] = {
    // localhost: DNS:localhost, IP:127.0.0.1, IP:::1.
    {"localhost", "localhost", ""},
    {"localhost", "LocalHost", ""},
    {"localhost", "127.0.0.1", ""},
    {"localhost", "::1", ""},
    {"localhost", "0:0:0:0:0:0:0:1", ""},  // the same bytes
    {"localhost", "::ffff:127.0.0.1", "names another address"},
    {"localhost", "127.0.0.2", "names another address"},
    {"localhost", "localhost2", "names another host"},
    {"localhost", "a.localhost", "names another host"},
    // wildcard: DNS:*.corvane.test alone.
    {"wildcard", "till.corvane.test", ""},
    {"wildcard", "TILL.Corvane.TEST", ""},
    {"wildcard", "corvane.test", "names another host"},
    {"wildcard", "a.till.corvane.test", "names another host"},
    {"wildcard", "till.corvane.test2", "names another host"},
    // A CN is never enough, for a name or an address.
    {"cn-only", "localhost", kCnOnly},
    {"name-only", "127.0.0.1", kCnOnly},
    {"name-only", "localhost", ""},
    {"wrong-name", "localhost", "names another host"},
    {"wrong-name", "wrong-name.invalid", ""},
};

TEST(TlsNames, OnlyTheSubjectAlternativeNamesNameAHost) {
  for (const NameCase& c : kNameCases) {
    const std::string pem = ReadCertificate(c.certificate);
    ASSERT_FALSE(pem.empty()) << c.certificate << ": the tls_certs fixture did not run";
    const std::string problem = internal::CertificateNameProblem(pem, c.host);
    const std::string where = std::string(c.certificate) + " for " + c.host + ": " + problem;
    if (*c.problem == '\0') {
      EXPECT_EQ(problem, "") << where;
      continue;
    }
    EXPECT_NE(problem.find(c.problem), std::string::npos) << where;
    EXPECT_NE(problem.find("the certificate of " + std::string(c.host)), std::string::npos)
        << where;
  }
}

// The rule for one DNS name a certificate presents, as the Schannel side applies it (the
// OpenSSL side has the same from OpenSSL's flags, which the table above checks).
TEST(TlsNames, AWildcardIsAWholeLeftMostLabel) {
  const struct {
    const char* presented;
    const char* host;
    bool matches;
  } kCases[] = {
      {"localhost", "localhost", true},
      {"LocalHost", "localHOST", true},
      {"api.example.com", "api.example.com", true},
      {"api.example.com", "api.example.co", false},
      {"api.example.com", "www.api.example.com", false},
      {"*.example.com", "api.example.com", true},
      {"*.EXAMPLE.com", "Api.example.COM", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", ".example.com", false},
      {"*.com", "example.com", false},
      {"*", "localhost", false},
      {"*.", "a.", false},
      {"a*.example.com", "ab.example.com", false},
      {"*a.example.com", "ba.example.com", false},
      {"a.*.example.com", "a.b.example.com", false},
      {"*.*.example.com", "a.b.example.com", false},
      {"*.example.com.", "a.example.com", false},
      {"", "", false},
      {"", "localhost", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CertificateNameMatches(c.presented, c.host), c.matches)
        << c.presented << " for " << c.host;
  }
}

TEST(TlsNames, TextWithoutACertificateNamesNothing) {
  for (const char* pem : {"", "not a certificate",
                          "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    EXPECT_NE(internal::CertificateNameProblem(pem, "localhost"), "") << pem;
  }
}

}  // namespace
}  // namespace corvane::port
