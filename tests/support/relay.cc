#include "support/relay.h"

#include <string_view>

namespace corvane::test {
namespace {

// Bounds only a broken run: no pass-through outlives it.
constexpr unsigned kTimeoutSeconds = 60;

// Passes what from sends on to to, up to its end; then ends to's sending side.
void Pump(port::Connection& from, port::Connection& to) {
  char bytes[4096];
  long n;
  while ((n = from.Receive(bytes, sizeof bytes)) > 0 &&
         to.SendAll(std::string_view(bytes, static_cast<size_t>(n)))) {
  }
  to.ShutdownSend();
}

}  // namespace

Relay::Relay(uint16_t server_port) : server_port_(server_port), listener_(ListenLoopback()) {
  if (listener_) thread_ = std::thread([this] { Serve(); });
}

Relay::~Relay() {
  if (!listener_) return;
  listener_->Close();
  thread_.join();
}

void Relay::Serve() {
  while (const std::unique_ptr<port::Connection> peer = listener_->Accept()) {
    const std::unique_ptr<port::Connection> server =
        port::Connect("127.0.0.1", server_port_, port::DeadlineIn(kTimeoutSeconds));
    if (!server) continue;
    std::thread upstream([&] { Pump(*peer, *server); });
    Pump(*server, *peer);
    upstream.join();
  }
}

}  // namespace corvane::test
