// ConnectTls against the local TLS servers that servers.sh starts (openssl s_server -www,
// which answers any request with a page about its session), and against in-process peers
// that are no TLS server at all. Every fault must end in null: no crash, no hang, and no
// connection that a request could be sent on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/port.h"
#include "port/port_internal.h"
#include "support/listener.h"
#include "support/relay.h"
#ifdef _WIN32
#include "port/windows_headers.h"
#endif
#include "support/vectors.h"
#include "tls/failure_cases.h"

namespace corvane::port {
namespace {

// Bounds only a broken run: no case waits for it.
constexpr unsigned kTimeoutSeconds = 60;

std::string WorkDir() {
  const char* dir = std::getenv("CORVANE_TLS_TEST_DIR");
  return dir ? dir : "";
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(WorkDir() + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

uint16_t PortOf(const std::string& server) {
  static const auto servers = test::ReadNamedValues(WorkDir() + "/servers.txt");
  const auto found = servers.find(server);
  return found == servers.end() ? 0 : static_cast<uint16_t>(std::stoi(found->second));
}

// Wine's Schannel resumes no session (it never hands GnuTLS a saved one), so there every
// handshake is a full one; Windows keeps them per credentials handle and target name.
bool UnderWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

struct Page {
  bool connected = false;
  std::string text;
  long last = 0;  // what the last Receive gave
};

// The page that the server on port answers a request with, read to the end of the stream.
Page Fetch(const std::string& host, uint16_t port) {
  Page page;
  const std::unique_ptr<Connection> connection =
      ConnectTls(host, port, DeadlineIn(kTimeoutSeconds));
  if (!connection) return page;
  page.connected = true;
  EXPECT_TRUE(connection->SendAll("GET / HTTP/1.0\r\n\r\n"));
  char buffer[997];  // smaller than a record, so records are handed out in pieces
  while ((page.last = connection->Receive(buffer, sizeof buffer)) > 0) {
    page.text.append(buffer, static_cast<size_t>(page.last));
  }
  return page;
}

Page Fetch(const std::string& host, const std::string& server) {
  return Fetch(host, PortOf(server));
}

class port_Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(WorkDir().empty()) << "run through tests/tls/servers.sh";
    ASSERT_NE(PortOf("good"), 0);
    ASSERT_TRUE(SetExtraTrustedCas(ReadFile("ca.pem")));
  }
};

TEST_F(port_Tls, ServesThePageByNameAndByAddress) {
  const struct {
    const char* host;
    const char* server;
  } kCases[] = {
      {"localhost", "good"},
      {"127.0.0.1", "good"},
      {"::1", "good"},
      {"localhost", "name_only"},
      {"localhost", "asks_client_cert"},  // we have none to give
  };
  for (const auto& c : kCases) {
    const Page page = Fetch(c.host, c.server);
    ASSERT_TRUE(page.connected) << c.host << " " << c.server;
    EXPECT_EQ(page.text.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << page.text;
    EXPECT_NE(page.text.find("Protocol  : TLSv1.2"), std::string::npos) << page.text;
    EXPECT_NE(page.text.find("</BODY></HTML>"), std::string::npos) << page.text;
    EXPECT_EQ(page.last, 0) << "s_server ends with close_notify";
  }
}

TEST_F(port_Tls, ASecondHandshakeToTheSameServerIsResumed) {
  const Page first = Fetch("localhost", "resume");
  const Page second = Fetch("localhost", "resume");
  ASSERT_TRUE(first.connected);
  ASSERT_TRUE(second.connected);
  if (UnderWine()) GTEST_SKIP() << "Wine's Schannel keeps no session cache";
  EXPECT_NE(second.text.find("\nReused, "), std::string::npos) << second.text;
}

// What s_server's page says of the handshake: "Reused, " or "New, ", then the protocol.
bool Reused(const Page& page) {
  EXPECT_TRUE(page.text.find("\nReused, ") != std::string::npos ||
              page.text.find("\nNew, ") != std::string::npos)
      << page.text;
  return page.text.find("\nReused, ") != std::string::npos;
}

// One server reached on two ports of the same host (the second through a relay): the second
// port is not offered the first one's session, and each port resumes its own.
TEST_F(port_Tls, SessionsAreKeptPerHostAndPort) {
  const uint16_t direct = PortOf("resume_by_port");
  const test::Relay relay(direct);
  ASSERT_NE(relay.port(), 0);
  const uint16_t ports[] = {direct, relay.port(), relay.port(), direct};
  const bool resumed[] = {false, false, true, true};
  std::vector<Page> pages;
  for (const uint16_t port : ports) {
    pages.push_back(Fetch("localhost", port));
    ASSERT_TRUE(pages.back().connected) << "port " << port;
  }
  if (UnderWine()) GTEST_SKIP() << "Wine's Schannel keeps no session cache";
  for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(Reused(pages[i]), resumed[i]) << i;
}

// What Schannel keys its sessions on besides the host: the credentials handle, one per port.
TEST(port_TlsCredentials, EachPortOfAHostHasAHandleOfItsOwn) {
  const void* handle = internal::TlsCredentialsFor("localhost", 8443);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(internal::TlsCredentialsFor("localhost", 8443), handle);
  EXPECT_NE(internal::TlsCredentialsFor("localhost", 8444), handle);
  EXPECT_NE(internal::TlsCredentialsFor("localhost", 8444), nullptr);
}

// The credentials handle and the CA set are shared: several threads at once must each get
// their own whole page.
TEST_F(port_Tls, ThreadsConnectAtTheSameTime) {
  constexpr int kThreads = 4;
  Page pages[kThreads];
  std::vector<std::thread> threads;
  for (Page& page : pages) threads.emplace_back([&page] { page = Fetch("localhost", "good"); });
  for (std::thread& t : threads) t.join();
  for (const Page& page : pages) {
    EXPECT_TRUE(page.connected);
    EXPECT_NE(page.text.find("</BODY></HTML>"), std::string::npos) << page.text;
    EXPECT_EQ(page.last, 0);
  }
}

// The test CA is in no store of the machine or the prefix: only SetExtraTrustedCas makes it
// trusted, a new set replaces the old one, resumed sessions included, and text without a
// certificate changes nothing.
TEST_F(port_Tls, TrustComesFromTheExtraCasAndANewSetReplacesTheOld) {
  ASSERT_TRUE(Fetch("localhost", "good").connected);
  ASSERT_TRUE(SetExtraTrustedCas(ReadFile("other-ca.pem")));
  EXPECT_TRUE(Fetch("localhost", "untrusted").connected);
  EXPECT_FALSE(Fetch("localhost", "good").connected);
  ASSERT_TRUE(SetExtraTrustedCas(ReadFile("ca.pem") + ReadFile("other-ca.pem")));
  EXPECT_TRUE(Fetch("localhost", "untrusted").connected);
  EXPECT_TRUE(Fetch("localhost", "good").connected);
  EXPECT_FALSE(
      SetExtraTrustedCas("-----BEGIN CERTIFICATE-----\nnot base64\n"
                         "-----END CERTIFICATE-----\n"));
  EXPECT_TRUE(Fetch("localhost", "good").connected);
}

// A peer that reads the ClientHello, answers with reply and closes.
bool ConnectsToPeer(std::string_view reply, NetFailure* failure = nullptr) {
  const std::unique_ptr<test::Listener> listener = test::ListenLoopback();
  if (!listener) return true;
  std::thread peer([&] {
    const std::unique_ptr<Connection> connection = listener->Accept();
    if (!connection) return;
    char hello[4096];
    connection->Receive(hello, sizeof hello);
    connection->SendAll(reply);
  });
  const bool connected =
      ConnectTls("127.0.0.1", listener->port(), DeadlineIn(kTimeoutSeconds), failure) != nullptr;
  listener->Close();
  peer.join();
  return connected;
}

TEST_F(port_Tls, APeerThatIsNoTlsServerGivesNull) {
  using std::string_view_literals::operator""sv;
  const struct {
    const char* fault;
    std::string_view reply;
  } kCases[] = {
      {"answers in plain HTTP with a body",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"sv},
      {"garbage", "\x00\xff\x13\x37garbage\r\n\x00\x00\x00"sv},
      {"a handshake record cut short", "\x16\x03\x03\x00\x40\x02\x00\x00\x3c\x03\x03"sv},
      {"a handshake_failure alert", "\x15\x03\x03\x00\x02\x02\x28"sv},
  };
  for (const auto& c : kCases) EXPECT_FALSE(ConnectsToPeer(c.reply)) << c.fault;
}

// Stands between ConnectTls and the good server: passes the handshake through whole, then
// only the first half of the server's first application-data record, then ends the stream.
Page FetchAReplyCutInsideARecord() {
  constexpr char kApplicationData = 23;
  const std::unique_ptr<test::Listener> listener = test::ListenLoopback();
  if (!listener) return Page();
  std::thread relay([&] {
    const std::unique_ptr<Connection> client = listener->Accept();
    if (!client) return;
    const std::unique_ptr<Connection> server =
        Connect("127.0.0.1", PortOf("good"), DeadlineIn(kTimeoutSeconds));
    if (!server) return;
    std::thread upstream([&] {
      char bytes[4096];
      long n;
      while ((n = client->Receive(bytes, sizeof bytes)) > 0 &&
             server->SendAll(std::string_view(bytes, static_cast<size_t>(n)))) {
      }
      server->ShutdownSend();
    });
    std::string from_server;
    size_t at = 0;  // the first record not yet passed on
    bool cut = false;
    char bytes[4096];
    long n;
    while (!cut && (n = server->Receive(bytes, sizeof bytes)) > 0) {
      from_server.append(bytes, static_cast<size_t>(n));
      while (!cut && from_server.size() - at >= 5) {
        const size_t whole = 5 + (static_cast<uint8_t>(from_server[at + 3]) << 8 |
                                  static_cast<uint8_t>(from_server[at + 4]));
        const size_t pass = from_server[at] == kApplicationData ? whole / 2 : whole;
        if (from_server.size() - at < pass) break;
        client->SendAll(std::string_view(from_server).substr(at, pass));
        at += pass;
        cut = pass < whole;
      }
    }
    client->ShutdownSend();
    upstream.join();
  });
  const Page page = Fetch("127.0.0.1", listener->port());  // its close ends the upstream
  listener->Close();
  relay.join();
  return page;
}

// The server of servers.sh for a case: named after its certificate, or its TLS 1.0 one.
std::string ServerFor(const test::TlsFailureCase& c) {
  if (c.fault == test::TlsFault::kTls10Only) return "tls1_0";
  std::string server(c.certificate);
  for (char& ch : server) ch = ch == '-' ? '_' : ch;
  return server;
}

std::string_view CodeOf(NetCause cause) {
  switch (cause) {
    case NetCause::kResolve:
      return "resolve";
    case NetCause::kConnect:
      return "connect";
    case NetCause::kTimeout:
      return "timeout";
    case NetCause::kTls:
      return "tls";
    case NetCause::kClosed:
      return "closed";
  }
  return "?";
}

// Every peer of the shared table fails the handshake with the table's cause, or (its reply
// cut inside a record) ends the reply in an error rather than an end.
TEST_F(port_Tls, EachFailureOfTheTableGivesNull) {
  for (const test::TlsFailureCase& c : test::kTlsFailureCases) {
    SCOPED_TRACE(std::string(c.name));
    const std::string host(c.host);
    NetFailure failure;
    switch (c.fault) {
      case test::TlsFault::kCutRecord: {
        const Page page = FetchAReplyCutInsideARecord();
        EXPECT_TRUE(page.connected);
        EXPECT_EQ(page.text, "");
        EXPECT_LT(page.last, 0);
        continue;
      }
      case test::TlsFault::kCloseInHandshake:
      case test::TlsFault::kGarbage:
        EXPECT_FALSE(ConnectsToPeer(
            c.fault == test::TlsFault::kGarbage ? test::kNoTlsAnswer : std::string_view(),
            &failure));
        break;
      case test::TlsFault::kNone:
      case test::TlsFault::kTls10Only:
        EXPECT_EQ(ConnectTls(host, PortOf(ServerFor(c)), DeadlineIn(kTimeoutSeconds), &failure),
                  nullptr);
        break;
    }
    EXPECT_EQ(CodeOf(failure.cause), c.code) << failure.detail;
    // The certificate's problems name the host they are about.
    if (c.fault == test::TlsFault::kNone) {
      EXPECT_NE(failure.detail.find(host), std::string::npos) << failure.detail;
    }
    EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << failure.detail;
  }
}

TEST_F(port_Tls, AHostThatNamesNoCertificateGivesNull) {
  for (const char* host : {"", "local host", "localhost\r\n",
                           "l\xC3\xB6"
                           "calhost"}) {
    EXPECT_EQ(ConnectTls(host, PortOf("good"), DeadlineIn(kTimeoutSeconds)), nullptr) << host;
  }
}

}  // namespace
}  // namespace corvane::port
