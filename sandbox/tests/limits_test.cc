// What clients can take of the server run as a network service: its connections, the time a
// slow or idle peer holds one, a thread it cannot start, an https client that goes before
// its reply. The limits are made small so that nothing waits long; every verdict is what the
// connection shows (an answer, a close), and the waits for it are generous caps.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>

#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// How long a test waits for what must come; it comes long before on any machine.
constexpr int kCapMs = 30000;

class Connection {
 public:
  // receive_buffer > 0: a client whose window is that small, which takes a reply slowly.
  explicit Connection(uint16_t port, int receive_buffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (receive_buffer > 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { Close(); }
  int fd() const { return fd_; }
  bool connected() const { return connected_; }

  bool Send(const std::string& bytes) const {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whether a byte (or the end) comes within `milliseconds`.
  bool Readable(int milliseconds) const {
    pollfd entry{fd_, POLLIN, 0};
    return poll(&entry, 1, milliseconds) > 0;
  }
  // All that comes until the sandbox closes (or the cap passes).
  std::string ReadToEnd() const {
    std::string got;
    char buffer[16384];
    while (Readable(kCapMs)) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
  // Sends `bytes` one at a time, one every 20 ms over and over, until the sandbox answers
  // or closes; then all it sends. A peer that never finishes what it sends. Nothing when
  // the cap passed first.
  std::optional<std::string> Trickle(const std::string& bytes) const {
    for (size_t i = 0; i < kCapMs / 20; ++i) {
      if (!Send(bytes.substr(i % bytes.size(), 1)) || Readable(20)) return ReadToEnd();
    }
    return std::nullopt;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class Limits : public SandboxTest {
 protected:
  Limits() {
    limits_.connections = 1;
    limits_.idle = 60s;  // no held connection ends of itself but by the limit under test
    limits_.request = 300ms;
  }
  std::string Host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
  std::string Request(const std::string& path = "/x") const {
    return "POST " + path + " HTTP/1.1\r\n" + Host() + "Connection: close\r\n\r\n";
  }
  // A request on a new connection, answered once the one holding the only slot has gone.
  std::string Next() const {
    Connection next(port_);
    EXPECT_TRUE(next.Send(Request()));
    return next.ReadToEnd();
  }
};

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// The one slot is held by a connection that sends nothing: the next waits in the backlog,
// unanswered, and is served as soon as the slot is free.
TEST_F(Limits, AConnectionPastTheLimitWaitsForAFreeSlot) {
  Connection holder(port_);
  ASSERT_TRUE(holder.connected());
  Connection next(port_);
  ASSERT_TRUE(next.Send(Request()));
  EXPECT_FALSE(next.Readable(300)) << "answered past the limit of one connection";
  holder.Close();
  EXPECT_THAT(next.ReadToEnd(), StartsWith("HTTP/1.1 404 "));
}

// A peer that sends its head, its body or its TLS hello a byte at a time, or takes its
// answers that way, is cut off when the request's time has passed: it holds the slot no
// longer, and the next connection is served.
TEST_F(Limits, ASlowPeerIsCutOffAndTheNextServed) {
  const std::string body_head =
      "POST /gate/pay HTTP/1.1\r\n" + Host() + "Content-Length: 100000\r\n\r\n";
  const struct {
    const char* name;
    std::string first, trickled;
    const char* answer;  // what the slow peer gets before the close
  } kCases[] = {
      {"a head", "POST /x HTTP/1.1\r\n" + Host() + "X-Slow: ", "a", "HTTP/1.1 408 "},
      {"a head's first line", "", "POST /slowly", "HTTP/1.1 408 "},
      {"a body", body_head, "{", "HTTP/1.1 408 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Connection slow(port_);
    ASSERT_TRUE(slow.Send(c.first));
    auto answer = std::async(std::launch::async, [&] { return slow.Trickle(c.trickled); });
    EXPECT_THAT(Next(), StartsWith("HTTP/1.1 404 "));
    const std::string got = answer.get().value_or("(still open)");
    EXPECT_THAT(got, StartsWith(c.answer));
    EXPECT_THAT(got, HasSubstr("Connection: close\r\n"));
  }
}

// A client that never reads its answers: once the system's buffers are full the sandbox
// waits no longer than a request's time for it to take them, then closes; the answers it
// asked for never all come.
TEST_F(Limits, AClientThatTakesNoAnswerIsCutOff) {
  // Log lines of some 60 KiB (a message of 40 long keys, refused by its keys check), so
  // that /_sandbox/log answers its ceiling of 4 MiB.
  LogIn();
  Fields keys{{"channel", "WXPAY"}};
  for (int i = 0; i < 40; ++i) keys.emplace_back("k" + std::to_string(i), std::string(1500, 'm'));
  for (int i = 0; i < 80; ++i) ASSERT_EQ(Post(PayWire("RequestMicroPay", keys)).status, 200);
  Connection reader(port_, 4096);
  std::string requests;
  for (int i = 0; i < 5; ++i) requests += "GET /_sandbox/log HTTP/1.1\r\n" + Host() + "\r\n";
  ASSERT_TRUE(reader.Send(requests));
  EXPECT_THAT(Next(), StartsWith("HTTP/1.1 404 "));
  EXPECT_LT(Count(reader.ReadToEnd(), "HTTP/1.1 200 "), 5u);
}

class IdleLimits : public Limits {
 protected:
  IdleLimits() { limits_.idle = 200ms; }
};

// An idle connection closes after the idle time, which Keep-Alive tells in whole seconds.
TEST_F(IdleLimits, AnIdleConnectionClosesAsKeepAliveTells) {
  Connection idle(port_);
  ASSERT_TRUE(idle.Send("POST /x HTTP/1.1\r\n" + Host() + "\r\n"));
  const std::string got = idle.ReadToEnd();
  EXPECT_THAT(got, StartsWith("HTTP/1.1 404 "));
  EXPECT_THAT(got, HasSubstr("Keep-Alive: timeout=1, max=5\r\n"));
  EXPECT_EQ(got.find("HTTP/1.1 408"), std::string::npos) << "nothing of a request came";
}

// No thread for a connection: that one closes unanswered, the sandbox serves the next.
class ThreadLimits : public SandboxTest {
 protected:
  ThreadLimits() {
    limits_.start_thread = [this](std::function<void()> work) {
      if (failures_-- > 0) throw std::system_error(EAGAIN, std::generic_category());
      std::thread(std::move(work)).detach();
    };
  }
  std::atomic<int> failures_{1};
};

TEST_F(ThreadLimits, AThreadThatCannotStartClosesItsConnection) {
  const std::string request = "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                              "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(Raw(request), "");
  EXPECT_THAT(Raw(request), StartsWith("HTTP/1.1 404 "));
}

// https: a client that goes before it has read its answers ends no more than its own
// connection (OpenSSL's writes would raise SIGPIPE); a slow hello is cut off.
class TlsLimits : public Limits {
 protected:
  TlsLimits() {
    tls_cert_ = CORVANE_TLS_TEST_CERTS "/localhost.pem";
    tls_key_ = CORVANE_TLS_TEST_CERTS "/localhost.key";
    limits_.request = 2s;                         // a handshake on a busy machine
    context_ = SSL_CTX_new(TLS_client_method());  // verifies nothing: the peer is the test's
  }
  ~TlsLimits() override { SSL_CTX_free(context_); }

  // Sends `request` over TLS; with `read`, returns what comes until the close.
  std::string Exchange(const std::string& request, bool read) const {
    Connection plain(port_);
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, plain.fd());
    std::string got;
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 && read) {
      char buffer[16384];
      for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    }
    SSL_free(ssl);  // no close_notify: the client just goes
    return got;
  }
  SSL_CTX* context_;
};

TEST_F(TlsLimits, AClientThatGoesBeforeItsAnswersEndsOnlyItsConnection) {
  std::string five;
  for (int i = 0; i < 5; ++i) five += "GET /_sandbox/console.js HTTP/1.1\r\n" + Host() + "\r\n";
  for (int i = 0; i < 20; ++i) Exchange(five, /*read=*/false);
  EXPECT_THAT(Exchange(Request(), /*read=*/true), StartsWith("HTTP/1.1 404 "));
}

TEST_F(TlsLimits, ASlowHelloIsCutOff) {
  Connection slow(port_);
  // The header of a handshake record of 16 KiB, then its bytes one by one.
  ASSERT_TRUE(slow.Send(std::string("\x16\x03\x01\x3f\xff", 5)));
  auto closed = std::async(std::launch::async, [&] { return slow.Trickle("\x01"); });
  EXPECT_THAT(Exchange(Request(), /*read=*/true), StartsWith("HTTP/1.1 404 "));
  EXPECT_TRUE(closed.get().has_value()) << "the slow hello still holds its connection";
}

}  // namespace
}  // namespace sandbox::test
