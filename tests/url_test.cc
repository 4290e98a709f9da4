#include "pipeline/url.h"

#include <gtest/gtest.h>

#include "CustomPlatformToDll/library.h"
#include "corvane.h"
#include "pipeline/http.h"
#include "support/fixture.h"

namespace corvane {
namespace {

struct UrlCase {
  std::string url;
  bool valid;
  std::string host = {};
  uint16_t port = 80;
  std::string host_header = {};
  std::string target = {};
  bool tls = false;
};

class UrlParsing : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParsing, TakesHostPortAndTarget) {
  const UrlCase& c = GetParam();
  const std::optional<HttpUrl> url = ParseHttpUrl(c.url);
  ASSERT_EQ(url.has_value(), c.valid) << c.url;
  if (!c.valid) return;
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->host_header, c.host_header);
  EXPECT_EQ(url->target, c.target);
  EXPECT_EQ(url->tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParsing,
    ::testing::Values(
        UrlCase{"http://127.0.0.1:8810/OpenApi.ashx?a=1", true, "127.0.0.1", 8810, "127.0.0.1:8810",
                "/OpenApi.ashx?a=1"},
        UrlCase{"http://api.example.com/OpenApi.ashx", true, "api.example.com", 80,
                "api.example.com", "/OpenApi.ashx"},
        UrlCase{"http://api.example.com:80/x", true, "api.example.com", 80, "api.example.com",
                "/x"},
        UrlCase{"HTTP://h:81", true, "h", 81, "h:81", "/"},
        UrlCase{"http://h?x=1", true, "h", 80, "h", "/?x=1"},
        UrlCase{"http://user:pw@h/p", true, "h", 80, "h", "/p"},
        UrlCase{"http://[::1]:9000/p", true, "::1", 9000, "[::1]:9000", "/p"},
        UrlCase{"http://h/a\\b\\c", true, "h", 80, "h", "/a/b/c"},
        UrlCase{"http:\\\\h\\gate", true, "h", 80, "h", "/gate"},
        UrlCase{"http://h/p#frag?nonce=1", true, "h", 80, "h", "/p"},
        // https: port 443 unless stated, the same Host rule against 443.
        UrlCase{"https://api.operator.example/OpenApi.ashx", true, "api.operator.example", 443,
                "api.operator.example", "/OpenApi.ashx", true},
        UrlCase{"HTTPS://h:443/p", true, "h", 443, "h", "/p", true},
        UrlCase{"https://h:80/p", true, "h", 80, "h:80", "/p", true},
        UrlCase{"https://localhost:8443?a=1", true, "localhost", 8443, "localhost:8443", "/?a=1",
                true},
        UrlCase{"https://[::1]/p", true, "::1", 443, "[::1]", "/p", true},
        UrlCase{"https://u@127.0.0.1:9/p", true, "127.0.0.1", 9, "127.0.0.1:9", "/p", true},
        UrlCase{"https://", false}, UrlCase{"https:///p", false}, UrlCase{"https://:443/p", false},
        UrlCase{"https://h:65536/p", false}, UrlCase{"https://h:0/p", false},
        UrlCase{"https://h:99999999999/p", false}, UrlCase{"https://h\r\nX-Evil: 1/p", false},
        UrlCase{"https://h\x01/p", false}, UrlCase{"httpss://h/p", false},
        UrlCase{"https:/h/p", false}, UrlCase{"ftp://h/p", false}, UrlCase{"", false},
        UrlCase{"/OpenApi.ashx?x", false}, UrlCase{"http://", false},
        UrlCase{"http://:80/p", false}, UrlCase{"http://h:0/p", false},
        UrlCase{"http://h:65536/p", false}, UrlCase{"http://h:x/p", false},
        UrlCase{"http://h:/p", false},
        // A space or control character could start a header line of its own.
        UrlCase{"http://h/p?a=1 HTTP/1.1\r\nX-Evil: 1", false}, UrlCase{"http://h/a b", false},
        UrlCase{"http://h/a\tb", false}, UrlCase{"http://h/a\x7f", false}));

// Bad https URLs end as a connection that could not be made, through the transport and
// through an export alike.
class BadHttpsUrl : public ::testing::TestWithParam<std::string> {};

TEST_P(BadHttpsUrl, GivesTheConnectionFailure) {
  EXPECT_FALSE(ParseHttpUrl(GetParam()));
  EXPECT_FALSE(PostRequest(GetParam(), "{}").body);
  testing::ResetLibrary(GetParam());
  test::Buffer outText;
  EXPECT_EQ(GetPayConfigEx("WXPAY", outText), 0);
  EXPECT_EQ(outText.text(), test::kConnectionFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHttpsUrl,
                         ::testing::Values("https://", "https:///OpenApi.ashx", "https://:443/x",
                                           "https://127.0.0.1:65536/OpenApi.ashx",
                                           "https://127.0.0.1:0/OpenApi.ashx",
                                           "https://local\x01host/OpenApi.ashx",
                                           "https://localhost\r\nX: 1/OpenApi.ashx"));

TEST(DefaultEndpoint, IsTheBuildSettingWithItsPath) {
  EXPECT_EQ(DefaultEndpoint(), CORVANE_ENDPOINT "/OpenApi.ashx");
}

TEST(PostRequest, ExactBytesForTheDefaultEndpoint) {
  // The endpoint setting names no default port, so the Host header is what follows "//".
  const std::string endpoint = CORVANE_ENDPOINT;
  const std::string host = endpoint.substr(endpoint.find("//") + 2);
  const std::optional<HttpUrl> url =
      ParseHttpUrl(DefaultEndpoint() + "?nonce={A}&timestamp=60&signature=S&rnd=000001");
  ASSERT_TRUE(url);
  EXPECT_EQ(BuildPostRequest(*url, "{\"api\":\"X\"}"),
            "POST /OpenApi.ashx?nonce={A}&timestamp=60&signature=S&rnd=000001 HTTP/1.0\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 11\r\n"
            "Host: " +
                host +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                "\r\n"
                "{\"api\":\"X\"}");
}

TEST(PostRequest, ContentLengthCountsUtf8Bytes) {
  const std::optional<HttpUrl> url = ParseHttpUrl("http://h/p");
  ASSERT_TRUE(url);
  const std::string request = BuildPostRequest(*url, "中文");
  EXPECT_NE(request.find("\r\nContent-Length: 6\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nHost: h\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace corvane
