// A connect() that a signal interrupts carries on in the background; waiting for it must
// still end at the time-out, however many signals arrive meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "port/port.h"

namespace corvane::port {
namespace {

// A loopback listener whose accept queue is full: further handshakes get no answer, so a
// connect to it waits as for a host that has gone silent.
class SilentListener {
 public:
  SilentListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ok_ = listener_ >= 0 && bind(listener_, raw, size) == 0 && listen(listener_, 0) == 0 &&
          getsockname(listener_, raw, &size) == 0;
    port_ = ntohs(address.sin_port);
    queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = ok_ && queued_ >= 0 && connect(queued_, raw, size) == 0;  // fills the queue
  }
  ~SilentListener() {
    if (queued_ >= 0) close(queued_);
    if (listener_ >= 0) close(listener_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int queued_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

void IgnoreSignal(int) {}

TEST(port_Connect, AnInterruptedConnectStillEndsAtTheTimeOut) {
  SilentListener silent;
  ASSERT_TRUE(silent.ok());
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: connect() and poll() give EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  std::atomic<bool> done{false};
  const pthread_t caller = pthread_self();
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<Connection> connection = Connect("127.0.0.1", silent.port(), DeadlineIn(1));
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(connection, nullptr);
  // The time-out is one second; the kernel alone would keep trying for minutes.
  EXPECT_LT(waited, std::chrono::seconds(30));
}

}  // namespace
}  // namespace corvane::port
