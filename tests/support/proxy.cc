/*
 * Runs an HTTP proxy on one background thread and keeps a record of the clients it served. Serve
 * accepts a client, marks the proxy busy and hands the connection to Visit, which reads the
 * request head and then either answers by itself or connects to the origin and copies bytes both
 * ways until both directions end. The returns from Visit go through its record step, which stores
 * the visit and clears busy_. mutex_ guards visits_ and busy_, and idle_ wakes a test that waits
 * in Visits.
 */
#include "support/proxy.h"

#include <chrono>
#include <string_view>

namespace corvane::test {
namespace {

// Bounds only a broken run: no visit outlives it.
constexpr unsigned kTimeoutSeconds = 60;
constexpr size_t kMaxHead = 64 * 1024;

// Passes what from sends on to to, up to its end, keeping a copy; then ends to's sending side.
void Pump(port::Connection& from, port::Connection& to, std::string* copy) {
  char bytes[4096];
  long n;
  while ((n = from.Receive(bytes, sizeof bytes)) > 0) {
    const std::string_view chunk(bytes, static_cast<size_t>(n));
    // Copied before the send, so the copy also holds a chunk that the other side failed to take.
    copy->append(chunk);
    if (!to.SendAll(chunk)) break;
  }
  // Reached after a failed send too. Without it the receiver would see no end of data, and the
  // Pump running the other way could wait for it until the deadline.
  to.ShutdownSend();
}

// Header names match whatever their case; only A to Z are folded, so the locale plays no part.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "host:port" or "[v6]:port"; false when it is neither.
bool SplitAuthority(std::string_view authority, std::string* host, uint16_t* port) {
  const size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == authority.size()) return false;
  std::string_view name = authority.substr(0, colon);
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  unsigned value = 0;
  for (char c : authority.substr(colon + 1)) {
    // Testing value before it grows keeps it from overflowing on a long digit string: "655360"
    // stops at its last digit, when value is already 65536. A five-digit "65536" gets through the
    // loop and is refused below.
    if (c < '0' || c > '9' || value > 65535) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (name.empty() || value == 0 || value > 65535) return false;
  *host = std::string(name);
  *port = static_cast<uint16_t>(value);
  return true;
}

// extra must be whole header lines, each with its own CR LF. The zero Content-Length lets the
// client finish reading without waiting for a close.
std::string Answer(int status, std::string_view reason, std::string_view extra = {}) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
         std::string(extra) + "Content-Length: 0\r\n\r\n";
}

}  // namespace

TestProxy::TestProxy(ProxyOptions options)
    : options_(std::move(options)), listener_(ListenLoopback()) {
  // Started in the body, when the members Serve uses are all constructed. Without a listener no
  // thread exists, which is why the destructor returns early.
  if (listener_) thread_ = std::thread([this] { Serve(); });
}

TestProxy::~TestProxy() {
  if (!listener_) return;
  // Must come before the join: it makes Accept return null, which is what ends Serve. A visit in
  // progress is still finished first.
  listener_->Close();
  thread_.join();
}

std::vector<ProxyVisit> TestProxy::Visits() const {
  std::unique_lock lock(mutex_);
  // The wait releases mutex_, so record can store the visit meanwhile. After a timeout the visits
  // stored so far are returned.
  idle_.wait_for(lock, std::chrono::seconds(kTimeoutSeconds), [this] { return !busy_; });
  return visits_;
}

void TestProxy::Serve() {
  while (const std::unique_ptr<port::Connection> client = listener_->Accept()) {
    {
      std::lock_guard lock(mutex_);
      busy_ = true;
    }
    // A client gone quiet would otherwise hold the only serving thread, and with it the later
    // clients and the destructor.
    client->SetDeadline(port::DeadlineIn(kTimeoutSeconds));
    Visit(*client);
  }
}

void TestProxy::Visit(port::Connection& client) {
  ProxyVisit visit;
  // Moves visit away, so it must run once, as the last step of a path. The visit is stored and
  // busy_ cleared under one lock, so a woken Visits finds it in the list.
  const auto record = [&] {
    {
      std::lock_guard lock(mutex_);
      visits_.push_back(std::move(visit));
      busy_ = false;
    }
    idle_.notify_all();
  };
  // The head, and whatever of the body came with it.
  std::string received;
  size_t end;
  while ((end = received.find("\r\n\r\n")) == std::string::npos) {
    char bytes[4096];
    const long n = client.Receive(bytes, sizeof bytes);
    // The size is tested before the append, so received can pass kMaxHead by at most one 4096-byte
    // read. A head cut short or too long is recorded as it came, with no answer sent and answered
    // left at 0.
    if (n <= 0 || received.size() > kMaxHead) {
      visit.head = received;
      return record();
    }
    received.append(bytes, static_cast<size_t>(n));
  }
  visit.head = received.substr(0, end + 4);
  std::string rest = received.substr(end + 4);

  // The request line, and the headers that go on to an origin (all but the proxy's own).
  std::string forwarded_headers;
  size_t from = 0;
  // The blank line that closes the head gives eol == from and ends the loop.
  for (size_t eol; (eol = visit.head.find("\r\n", from)) != std::string::npos && eol > from;
       from = eol + 2) {
    const std::string line = visit.head.substr(from, eol - from);
    if (from == 0) {
      visit.request_line = line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon != std::string::npos && SameName(line.substr(0, colon), "Proxy-Authorization")) {
      visit.authorization = line.substr(line.find_first_not_of(' ', colon + 1));
    } else {
      forwarded_headers += line + "\r\n";
    }
  }
  const size_t space = visit.request_line.find(' ');
  const size_t last_space = visit.request_line.rfind(' ');
  if (space == std::string::npos || last_space <= space) {
    visit.answered = 400;
    client.SendAll(Answer(400, "Bad Request"));
    return record();
  }
  const std::string method = visit.request_line.substr(0, space);
  const std::string target = visit.request_line.substr(space + 1, last_space - space - 1);
  const std::string version = visit.request_line.substr(last_space + 1);

  if (!options_.authorization.empty() && visit.authorization != options_.authorization) {
    visit.answered = 407;
    client.SendAll(Answer(407, "Proxy Authentication Required",
                          "Proxy-Authenticate: Basic realm=\"test\"\r\n"));
    return record();
  }

  const bool tunnel = method == "CONNECT";
  std::string authority = target;
  std::string origin_target;
  if (!tunnel) {
    constexpr std::string_view kScheme = "http://";
    if (!target.starts_with(kScheme)) {
      visit.answered = 400;
      client.SendAll(Answer(400, "Bad Request"));
      return record();
    }
    const size_t slash = target.find('/', kScheme.size());
    authority = target.substr(kScheme.size(), slash - kScheme.size());
    origin_target = slash == std::string::npos ? "/" : target.substr(slash);
    if (authority.find(':') == std::string::npos) authority += ":80";
  }
  std::string host;
  uint16_t port = 0;
  if (!SplitAuthority(authority, &host, &port)) {
    visit.answered = 400;
    client.SendAll(Answer(400, "Bad Request"));
    return record();
  }
  if (tunnel && options_.drop_tunnel) {
    visit.answered = 200;
    client.SendAll("HTTP/1.1 200 Connection established\r\n\r\n");
    return record();
  }
  const std::unique_ptr<port::Connection> origin =
      port::Connect(host, port, port::DeadlineIn(kTimeoutSeconds));
  if (!origin) {
    visit.answered = 502;
    client.SendAll(Answer(502, "Bad Gateway"));
    return record();
  }
  if (tunnel) {
    visit.answered = 200;
    if (!client.SendAll("HTTP/1.1 200 Connection established\r\n\r\n")) return record();
  } else {
    // An origin is asked in the origin form, without what was meant for the proxy alone.
    origin->SendAll(method + " " + origin_target + " " + version + "\r\n" + forwarded_headers +
                    "\r\n");
  }
  // Bytes that arrived along with the head go out before the upstream Pump starts, so the origin
  // gets them in order.
  visit.to_origin = rest;
  if (!rest.empty()) origin->SendAll(rest);
  std::string to_origin;
  // Both directions must run at once, since either side may speak first or keep sending. This
  // thread fills its own string, so the two Pumps never write to the same one.
  std::thread upstream([&] { Pump(client, *origin, &to_origin); });
  Pump(*origin, client, &visit.from_origin);
  // The join must precede the append and record: until then the thread still uses to_origin and
  // both connections.
  upstream.join();
  visit.to_origin += to_origin;
  record();
}

}  // namespace corvane::test
