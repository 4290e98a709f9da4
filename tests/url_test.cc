#include "pipeline/url.h"

#include <gtest/gtest.h>

#include "abi/library.h"
#include "corvane.h"
#include "pipeline/http.h"
#include "support/counting_listener.h"
#include "support/fixture.h"
#include "util/host_name.h"

namespace corvane {
namespace {

// A refused URL needs only the first two members, because the test returns before it compares the
// others. An accepted http URL can leave out tls.
struct UrlCase {
  std::string url;
  bool valid;
  std::string host = {};
  uint16_t port = 80;
  // The port appears here only when it is not the scheme's default: host h gives h:81 for http on
  // port 81, and h:80 for https on port 80. An IPv6 host has its brackets here but not in host.
  std::string host_header = {};
  std::string target = {};
  bool tls = false;
};

class UrlParsing : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParsing, TakesHostPortAndTarget) {
  const UrlCase& c = GetParam();
  const std::optional<HttpUrl> url = ParseHttpUrl(c.url);
  // Has to be an ASSERT: it leaves the test when parser and table disagree, so the lines below
  // never read an empty optional.
  ASSERT_EQ(url.has_value(), c.valid) << c.url;
  if (!c.valid) return;
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->host_header, c.host_header);
  EXPECT_EQ(url->target, c.target);
  EXPECT_EQ(url->tls, c.tls);
}

// Accepted rows show what the parser changes: backslashes become slashes, user information before
// @ is dropped, and a missing path becomes a slash, so host h followed by ?x=1 gives the target
// /?x=1. A question mark after # belongs to the fragment, so /p#frag?nonce=1 leaves just /p. Ports
// run from 1 to 65535, hence the refused 0 and 65536.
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
        UrlCase{"http://h/a\tb", false}, UrlCase{"http://h/a\x7f", false},
        // Hosts are read one way only: canonical literals and DNS names.
        UrlCase{"http://10.0.0.255:8810/p", true, "10.0.0.255", 8810, "10.0.0.255:8810", "/p"},
        UrlCase{"http://0.0.0.0/p", true, "0.0.0.0", 80, "0.0.0.0", "/p"},
        UrlCase{"http://[::ffff:127.0.0.1]/p", true, "::ffff:127.0.0.1", 80, "[::ffff:127.0.0.1]",
                "/p"},
        UrlCase{"http://[2001:DB8::7]:81/p", true, "2001:DB8::7", 81, "[2001:DB8::7]:81", "/p"},
        UrlCase{"http://till_box-2.example/p", true, "till_box-2.example", 80, "till_box-2.example",
                "/p"},
        UrlCase{"http://1.2.3.example/p", true, "1.2.3.example", 80, "1.2.3.example", "/p"},
        UrlCase{"http://127.0.0.010:8810/p", false}, UrlCase{"http://0x7f.0.0.1/p", false},
        UrlCase{"http://2130706433/p", false}, UrlCase{"http://127.1/p", false},
        UrlCase{"http://1.2.3.256/p", false}, UrlCase{"http://01.2.3.4/p", false},
        UrlCase{"http://1.2.3.4.5/p", false}, UrlCase{"http://1..2.3/p", false},
        UrlCase{"http://host.0x10/p", false}, UrlCase{"http://example.com./p", false},
        UrlCase{"http://-h.example/p", false}, UrlCase{"http://h-.example/p", false},
        UrlCase{"http://h%2e1/p", false}, UrlCase{"http://ex\xC3\xA4mple.com/p", false},
        UrlCase{"http://[127.0.0.1]/p", false}, UrlCase{"http://[localhost]/p", false},
        UrlCase{"http://[fe80::1%25eth0]/p", false}, UrlCase{"http://[1::2::3]/p", false},
        UrlCase{"http://[::ffff:127.0.0.010]/p", false}, UrlCase{"http://::1/p", false},
        UrlCase{"https://[12345::1]/p", false}));

struct HostCase {
  std::string host;
  HostForm form;
  std::string address = {};  // the bytes of a literal, in hex
};

// Writes only the first size bytes, high half first, so an IPv4 address gives 8 digits and an IPv6
// one 32. Comparing the text therefore checks the reported size too.
std::string HexOf(const IpAddress& address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < address.size; ++i) {
    hex += kDigits[address.bytes[i] >> 4];
    hex += kDigits[address.bytes[i] & 15];
  }
  return hex;
}

TEST(ClassifyHost, ReadsEachHostOneWay) {
  using enum HostForm;
  // Near pairs mark where a form ends. The last label decides between number and name:
  // 1.2.3.example is a name, example.123 is refused, and 0xg is a name because g is no hex digit.
  // A double colon has to stand for at least one IPv6 group, so 1:2:3:4:5:6:7:: gains one zero
  // group while ::1:2:3:4:5:6:7:8 has no room for any. A label may have 63 characters but not 64.
  const HostCase kCases[] = {
      {"127.0.0.1", kIpv4, "7f000001"},
      {"0.0.0.0", kIpv4, "00000000"},
      {"255.255.255.255", kIpv4, "ffffffff"},
      {"10.20.30.40", kIpv4, "0a141e28"},
      {"::", kIpv6, std::string(32, '0')},
      {"::1", kIpv6, std::string(31, '0') + "1"},
      {"1::", kIpv6, "0001" + std::string(28, '0')},
      {"2001:db8::7", kIpv6, "20010db8" + std::string(20, '0') + "0007"},
      {"2001:DB8:0:0:0:0:0:7", kIpv6, "20010db8" + std::string(20, '0') + "0007"},
      {"1:2:3:4:5:6:7:8", kIpv6, "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7::", kIpv6, "00010002000300040005000600070000"},
      {"::ffff:127.0.0.1", kIpv6, std::string(20, '0') + "ffff7f000001"},
      {"1:2:3:4:5:6:1.2.3.4", kIpv6, "00010002000300040005000601020304"},
      {"localhost", kName},
      {"LOCALHOST", kName},
      {"api.example.com", kName},
      {"till_box", kName},
      {"3com.example", kName},
      {"1.2.3.example", kName},
      {"0xg", kName},
      {"xn--bcher-kva.example", kName},
      {std::string(63, 'a') + ".example", kName},
      // Numbers as only some readers take them.
      {"127.0.0.010", kRefused},
      {"127.0.0.01", kRefused},
      {"01.2.3.4", kRefused},
      {"00.0.0.0", kRefused},
      {"0x7f.0.0.1", kRefused},
      {"0x7f000001", kRefused},
      {"0X7F000001", kRefused},
      {"0x", kRefused},
      {"2130706433", kRefused},
      {"127.1", kRefused},
      {"127.0.1", kRefused},
      {"1.2.3.256", kRefused},
      {"1.2.3.4.5", kRefused},
      {"1.2.3.4.", kRefused},
      {"example.123", kRefused},
      {"example.0x1f", kRefused},
      // Malformed IPv6, zones, and brackets (which belong to the URL).
      {"::1%1", kRefused},
      {"fe80::1%eth0", kRefused},
      {"[::1]", kRefused},
      {":::1", kRefused},
      {":1", kRefused},
      {"1:", kRefused},
      {"1::2::3", kRefused},
      {"1:2:3:4:5:6:7:8:9", kRefused},
      {"::1:2:3:4:5:6:7:8", kRefused},
      {"1:2:3:4:5:6:7:1.2.3.4", kRefused},
      {"12345::1", kRefused},
      {"::g", kRefused},
      {"::ffff:127.0.0.010", kRefused},
      {"::1.2.3", kRefused},
      {"::1.2.3.4:5", kRefused},
      // Names that are none.
      {"", kRefused},
      {".", kRefused},
      {"example.com.", kRefused},
      {".example.com", kRefused},
      {"a..b", kRefused},
      {"-a.example", kRefused},
      {"a-.example", kRefused},
      {"local host", kRefused},
      {"a/b", kRefused},
      {"h@x", kRefused},
      {"ex\xC3\xA4mple.com", kRefused},
      {std::string(64, 'a') + ".example", kRefused},
      {std::string(250, 'a') + ".com", kRefused},
  };
  for (const HostCase& c : kCases) {
    IpAddress address;
    // The address argument is optional, so both ways of calling are tried: the form has to be the
    // same with and without it.
    EXPECT_EQ(ClassifyHost(c.host, &address), c.form) << c.host;
    EXPECT_EQ(ClassifyHost(c.host), c.form) << c.host;
    if (c.form == HostForm::kIpv4 || c.form == HostForm::kIpv6) {
      EXPECT_EQ(HexOf(address), c.address) << c.host;
    }
  }
}

// A URL whose host is refused is no URL: the export sends nothing and says so, and no
// connection is even offered to a listener that the same host in a lax reading would reach.
TEST(RefusedHost, NothingIsSentAndTheOutcomeIsAnInvalidUrl) {
  test::CountingListener listener;
  // Port 0 would make the URLs invalid by their port alone, and the loop could pass without the
  // host having been judged.
  ASSERT_NE(listener.port(), 0);
  const std::string port = std::to_string(listener.port());
  // These are loopback spellings that a lax reader would accept: 2130706433 is 127 * 16777216 + 1,
  // 0177 is 127 in octal, and 0x7f is 127 in hex.
  for (const std::string host :
       {"127.0.0.01", "0x7f.0.0.1", "2130706433", "127.1", "0177.0.0.1", "[::ffff:127.0.0.01]"}) {
    const std::string url = "http://" + host + ":" + port + "/OpenApi.ashx";
    testing::ResetLibrary(url);
    test::Buffer outText;
    EXPECT_EQ(GetPayConfigEx("WXPAY", outText), 0) << url;
    EXPECT_EQ(outText.text(), test::kConnectionFailed) << url;
    // The connection failure text does not by itself tell a refused URL from a server that could
    // not be reached. The outcome does, and it is read before another export is called.
    char kind[16] = "", code[64] = "", detail[1024] = "";
    ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
    EXPECT_STREQ(kind, "invalid") << url;
    EXPECT_STREQ(code, "url") << url << ": " << detail;
  }
  EXPECT_EQ(listener.CountSoFar(), 0);
}

// Credentials are found by the last '@' of the whole text: a password with an unencoded
// '/', '?', '#' or '\' ends the authority early for a parser, never for the mask.
TEST(WithoutCredentials, MasksEverythingBeforeTheLastAt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://till07:s3cr/et-PW@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
      {"http://till07:s3cr?et-PW@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
      {"http://till07:s3cr#et-PW@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
      {"http://till07:s3cr\\et-PW@127.0.0.1:3128", "http://***@127.0.0.1:3128"},
      {"HTTPS://u:p@pay.example.com/gate?x=1", "HTTPS://***@pay.example.com/gate?x=1"},
      {"http://u:p@ss@h:1", "http://***@h:1"},
      {"http://u:a://b@h", "http://***@h"},
      {"till07:s3cret@proxy.lan:3128", "***@proxy.lan:3128"},
      {"http://pay.example.com/OpenApi.ashx", "http://pay.example.com/OpenApi.ashx"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(WithoutCredentials(url), shown) << url;
}

// The URL an outcome's detail names is shown without its credentials.
TEST(WithoutCredentials, TheTransportsDetailsHideThem) {
  const PostResult bad_url = PostRequest("http://till07:s3cr/et-PW@127.0.0.1:1/x", "{}");
  ASSERT_FALSE(bad_url.body);
  EXPECT_EQ(bad_url.failure.code, "url");
  EXPECT_TRUE(bad_url.failure.detail.ends_with(": http://***@127.0.0.1:1/x"))
      << bad_url.failure.detail;
  TransportSettings transport;
  transport.require_tls = true;
  const PostResult plain = PostRequest("http://till07:s3cret@127.0.0.1:1/x", "{}", {}, transport);
  EXPECT_EQ(plain.failure.code, "tls-required");
  EXPECT_EQ(plain.failure.detail, "https only: http://***@127.0.0.1:1/x");
}

// Bad https URLs end as a connection that could not be made, through the transport and
// through an export alike.
class BadHttpsUrl : public ::testing::TestWithParam<std::string> {};

// Takes one URL through three levels: the parser, PostRequest, which is handed the URL directly,
// and an export, which needs it installed first.
TEST_P(BadHttpsUrl, GivesTheConnectionFailure) {
  EXPECT_FALSE(ParseHttpUrl(GetParam()));
  EXPECT_FALSE(PostRequest(GetParam(), "{}").body);
  testing::ResetLibrary(GetParam());
  test::Buffer outText;
  EXPECT_EQ(GetPayConfigEx("WXPAY", outText), 0);
  EXPECT_EQ(outText.text(), test::kConnectionFailed);
}

// The rows lack a host, have a port just outside the range, or carry control characters in the
// host. In the row with local and host, the \x01 escape stops before the h only because h is no
// hex digit; a letter from a to f there would become part of the escape.
INSTANTIATE_TEST_SUITE_P(Cases, BadHttpsUrl,
                         ::testing::Values("https://", "https:///OpenApi.ashx", "https://:443/x",
                                           "https://127.0.0.1:65536/OpenApi.ashx",
                                           "https://127.0.0.1:0/OpenApi.ashx",
                                           "https://local\x01host/OpenApi.ashx",
                                           "https://localhost\r\nX: 1/OpenApi.ashx"));

// The path is joined on as an adjacent string literal, so CORVANE_ENDPOINT has to be a literal as
// well, without a slash at its end.
TEST(DefaultEndpoint, IsTheBuildSettingWithItsPath) {
  EXPECT_EQ(DefaultEndpoint(), CORVANE_ENDPOINT "/OpenApi.ashx");
}

TEST(PostRequest, ExactBytesForTheDefaultEndpoint) {
  // The endpoint setting names no default port, so the Host header is what follows "//".
  const std::string endpoint = CORVANE_ENDPOINT;
  // Taking everything after the slashes gives the host and port only while the setting has no path
  // of its own.
  const std::string host = endpoint.substr(endpoint.find("//") + 2);
  const std::optional<HttpUrl> url =
      ParseHttpUrl(DefaultEndpoint() + "?nonce={A}&timestamp=60&signature=S&rnd=000001");
  ASSERT_TRUE(url);
  // Comparing the whole text fixes the order and spelling of the headers, the blank line before
  // the body and the absence of anything after it. Content-Length is 11 because the body is 11
  // bytes once the C++ escapes are resolved.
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

// Two characters of three UTF-8 bytes each make 6; counting characters would give 2.
TEST(PostRequest, ContentLengthCountsUtf8Bytes) {
  const std::optional<HttpUrl> url = ParseHttpUrl("http://h/p");
  ASSERT_TRUE(url);
  const std::string request = BuildPostRequest(*url, "中文");
  // The line breaks in the search text tie it to a whole header line, so 6 cannot match the start
  // of 60.
  EXPECT_NE(request.find("\r\nContent-Length: 6\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nHost: h\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace corvane
