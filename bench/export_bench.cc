// (a) A whole QueryPayStatus export, discovery done, beside its limit: a raw socket client
// sending the same request bytes to the same server and reading the same reply. Beside
// them, the floor: the raw client plus what no client of this service can skip. (b) The
// same export over https, beside a raw OpenSSL client that resumes its session too.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abi/boundary.h"
#include "abi/library.h"
#include "abi/testing.h"
#include "client/message.h"
#include "client/messages.h"
#include "corvane.h"
#include "loopback_server.h"
#include "median.h"
#include "pipeline/crypto.h"
#include "pipeline/http.h"
#include "pipeline/reply.h"
#include "pipeline/url.h"
#include "support/tls_listener.h"

namespace corvane::bench {
namespace {

constexpr char kBody[] = R"({"status":"0","errMsg":"","payStatus":"Success","tradeNo":"T1"})";

const std::string& WireReply() {
  static const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
      std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
  return reply;
}

LoopbackServer& Server() {
  static LoopbackServer server(WireReply());
  return server;
}

constexpr char kAppID[] = CORVANE_PRIMARY_SERVICE_ID;  // the build's
constexpr char kToken[] = "TOKEN-1";
constexpr char kKey[] = "k3y-0123456789abcdefXYZ";

sockaddr_in ServerAddress(const LoopbackServer& server = Server()) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

void Prepare(const LoopbackServer& server = Server()) {
  testing::ResetLibrary(server.Url("/OpenApi.ashx"));
  TQvcustomplatform& primary = *Library().primary;
  primary.token.accessToken = kToken;
  primary.token.apiKey = kKey;
  primary.softBind.custServiceID = "CS-PAY";
  primary.softBind.serviceApiGate = server.Url("/gate/pay");
}

void Export(benchmark::State& state) {
  Prepare();
  char out[256];
  for (auto _ : state) {
    if (QueryPayStatus("WXPAY", "T1", "", "", out) != 1) {
      state.SkipWithError("the export failed");
      break;
    }
  }
}

// The bytes the export sends, once it is prepared: what the raw client sends too.
std::string PreparedRequest(const LoopbackServer& server = Server()) {
  Prepare(server);
  char out[256];
  QueryPayStatus("WXPAY", "T1", "", "", out);
  return server.FirstRequest();
}

// A client with nothing but sockets, sending the export's request bytes to the server.
class RawClient {
 public:
  RawClient() : request_(PreparedRequest()), address_(ServerAddress()), buffer_(64 * 1024, '\0') {}
  // False when the export sent nothing to copy.
  bool ready() const { return !request_.empty(); }

  // Connects, sends, reads until the whole known reply is in: what no client can beat.
  bool Exchange(bool with_timeouts = false) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (with_timeouts) {
      const timeval tv{300, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    for (size_t sent = 0; ok && sent < request_.size();) {
      const ssize_t r = send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      ok = r > 0;
      sent += ok ? static_cast<size_t>(r) : 0;
    }
    for (size_t got = 0; ok && got < WireReply().size();) {
      const ssize_t r = recv(fd, buffer_.data(), buffer_.size(), 0);
      ok = r > 0;
      got += ok ? static_cast<size_t>(r) : 0;
    }
    close(fd);
    return ok;
  }
  // The reply as the last exchange read it: one segment on loopback.
  std::string_view LastReply() const { return {buffer_.data(), WireReply().size()}; }

 private:
  const std::string request_;
  const sockaddr_in address_;
  std::string buffer_;
};

// The text the export encrypts and signs.
std::string MessageText() {
  const std::array<std::string, 5> inputs{"CS-PAY", "WXPAY", "T1", "", ""};
  return WriteMessage(TQueryPayStatus(MessageHeader{kAppID, "Hestal", kToken}, inputs));
}

// The raw exchange plus the work every client of this service does: socket time-outs, the
// message encrypted and signed, the reply read as HTTP and checked as JSON.
bool FloorExchange(RawClient& client, const std::string& message_text) {
  const std::string encrypted = EncryptText(message_text, kKey);
  const std::vector<std::string> query = SignRequest(kAppID, kToken, kKey, message_text);
  benchmark::DoNotOptimize(encrypted.data());
  benchmark::DoNotOptimize(query.data());
  if (!client.Exchange(/*with_timeouts=*/true)) return false;
  ReplyReader reader;
  reader.Feed(client.LastReply());
  return corvane::Reply::Decode(reader.TakeBody()).Succeeded();
}

void RawSocket(benchmark::State& state) {
  RawClient client;
  for (auto _ : state) {
    if (!client.ready() || !client.Exchange()) {
      state.SkipWithError("the raw exchange failed");
      break;
    }
  }
}

// The ratio itself: short batches of the candidate and of the raw client in turn; the
// median pair of batches counts.
template <class Candidate, class Raw>
void Paired(benchmark::State& state, Candidate&& candidate_exchange, Raw&& raw_exchange,
            const char* candidate_name) {
  constexpr int kBatch = 50;
  auto batch = [](auto&& exchange) {
    bool ok = true;
    for (int i = 0; i < kBatch; ++i) ok = exchange() && ok;
    return ok;
  };
  auto candidate = [&] { return batch(candidate_exchange); };
  auto raw = [&] { return batch(raw_exchange); };
  PairedTurns turns;
  for (auto _ : state) {
    if (!turns.Take(candidate, raw)) {
      state.SkipWithError("an exchange failed");
      return;
    }
  }
  state.counters[candidate_name] = turns.CandidateSeconds() / kBatch * 1e6;
  state.counters["raw_us"] = turns.ReferenceSeconds() / kBatch * 1e6;
  state.counters["ratio"] = turns.CandidateOverReference();
}

// The export, or the floor, against the raw socket client.
void Interleaved(benchmark::State& state, bool floor) {
  RawClient client;  // also prepares the export
  if (!client.ready()) {
    state.SkipWithError("the export sent nothing");
    return;
  }
  const std::string message_text = MessageText();
  char out[256];
  Paired(
      state,
      [&] {
        return floor ? FloorExchange(client, message_text)
                     : QueryPayStatus("WXPAY", "T1", "", "", out) == 1;
      },
      [&] { return client.Exchange(); }, floor ? "floor_us" : "export_us");
}

// --- https -----------------------------------------------------------------------------

// The test CA and certificate that tools/bench.sh makes with make_tls_certs.sh.
std::string TestCa() {
  std::ifstream in(test::TlsTestFile("ca.pem"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Null when the certificates are missing.
LoopbackServer* HttpsServer() {
  static const std::unique_ptr<LoopbackServer> server = []() -> std::unique_ptr<LoopbackServer> {
    std::unique_ptr<test::Listener> listener = test::TlsListener::Open({"localhost"});
    if (!listener || !port::SetExtraTrustedCas(TestCa())) return nullptr;
    // By address on both sides: no resolver in either client's exchange.
    return std::make_unique<LoopbackServer>(WireReply(), std::move(listener), "https://127.0.0.1");
  }();
  return server.get();
}

// A client with nothing but sockets and OpenSSL: the export's request bytes over a
// verified TLS connection, its session resumed on every exchange after the first.
class RawTlsClient {
 public:
  explicit RawTlsClient(const LoopbackServer& server)
      : request_(PreparedRequest(server)),
        address_(ServerAddress(server)),
        context_(SSL_CTX_new(TLS_client_method())),
        buffer_(64 * 1024, '\0') {
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(context_, test::TlsTestFile("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(context_,
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  }
  ~RawTlsClient() {
    SSL_SESSION_free(session_);
    SSL_CTX_free(context_);
  }
  bool ready() const { return !request_.empty(); }
  size_t resumed() const { return resumed_; }

  bool Exchange() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    SSL* ssl = SSL_new(context_);
    bool ok =
        ssl && connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    if (ok) {
      SSL_set_fd(ssl, fd);
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
      if (session_) SSL_set_session(ssl, session_);
      size_t written = 0;
      ok = SSL_connect(ssl) == 1 && SSL_write_ex(ssl, request_.data(), request_.size(), &written);
    }
    for (size_t got = 0; ok && got < WireReply().size();) {
      size_t read = 0;
      ok = SSL_read_ex(ssl, buffer_.data(), buffer_.size(), &read) == 1;
      got += read;
    }
    if (ok) {
      resumed_ += SSL_session_reused(ssl) == 1 ? 1 : 0;
      SSL_SESSION_free(session_);
      session_ = SSL_get1_session(ssl);          // TLS 1.3: the ticket came before the reply
      SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN);  // closed on purpose: the session stays good
    }
    SSL_free(ssl);
    close(fd);
    return ok;
  }

 private:
  const std::string request_;
  const sockaddr_in address_;
  SSL_CTX* const context_;
  SSL_SESSION* session_ = nullptr;
  size_t resumed_ = 0;
  std::string buffer_;
};

// The export over https against the raw OpenSSL client, both resuming.
void HttpsInterleaved(benchmark::State& state) {
  LoopbackServer* server = HttpsServer();
  if (!server) {
    state.SkipWithError("no test certificates (tools/bench.sh makes them)");
    return;
  }
  RawTlsClient client(*server);  // also prepares the export for this server
  if (!client.ready()) {
    state.SkipWithError("the export sent nothing over https");
    return;
  }
  char out[256];
  Paired(
      state, [&] { return QueryPayStatus("WXPAY", "T1", "", "", out) == 1; },
      [&] { return client.Exchange(); }, "https_export_us");
  state.counters["raw_resumed"] = static_cast<double>(client.resumed());
}

// Where the distance to the raw client comes from: each step of the export timed right
// after a loopback exchange (as it runs in a call) and again straight after itself, and
// how much slower the exchange gets when all the steps ran before it.
void StepsAfterExchange(benchmark::State& state) {
  RawClient client;
  if (!client.ready()) {
    state.SkipWithError("the export sent nothing");
    return;
  }
  const std::string message_text = MessageText();
  const std::string body(kBody);
  const std::string gate = Server().Url("/gate/pay");
  auto keep = [](const auto& value) {
    benchmark::DoNotOptimize(&value);
    return true;
  };
  const std::vector<std::pair<const char*, std::function<bool()>>> steps = {
      {"write", [&] { return keep(MessageText()); }},
      {"encrypt", [&] { return keep(EncryptText(message_text, kKey)); }},
      {"sign", [&] { return keep(SignRequest(kAppID, kToken, kKey, message_text)); }},
      {"request",
       [&] {
         const std::optional<HttpUrl> url = ParseHttpUrl(gate);
         return url && keep(BuildPostRequest(*url, body));
       }},
      {"read",
       [&] {
         ReplyReader reader;
         return reader.Feed(WireReply()) == ReplyReader::State::kComplete;
       }},
      {"decode", [&] { return corvane::Reply::Decode(body).Succeeded(); }},
      {"lock",
       [&] {
         const std::lock_guard lock(ExportLock());
         return true;
       }},
  };
  auto exchange = [&] { return client.Exchange(); };
  std::vector<PairedTurns> cold_then_warm(steps.size());
  PairedTurns after_steps_then_alone;
  for (auto _ : state) {
    bool ok = true;
    for (size_t i = 0; ok && i < steps.size(); ++i) {
      ok = exchange() && cold_then_warm[i].Take(steps[i].second, steps[i].second);
    }
    for (const auto& step : steps) ok = ok && step.second();
    if (!ok || !after_steps_then_alone.Take(exchange, exchange)) {
      state.SkipWithError("a step or an exchange failed");
      return;
    }
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    state.counters[std::string(steps[i].first) + "_us"] =
        cold_then_warm[i].CandidateSeconds() * 1e6;
    state.counters[std::string(steps[i].first) + "_warm_us"] =
        cold_then_warm[i].ReferenceSeconds() * 1e6;
  }
  state.counters["exchange_slower_us"] =
      (after_steps_then_alone.CandidateSeconds() - after_steps_then_alone.ReferenceSeconds()) * 1e6;
  // The export lock, uncontended and right after an exchange, against the exchange alone.
  state.counters["ratio"] =
      cold_then_warm.back().CandidateSeconds() / after_steps_then_alone.ReferenceSeconds();
}

BENCHMARK(Export)->Name("QueryPayStatus/export")->UseRealTime()->MinTime(1.0);
BENCHMARK(RawSocket)->Name("QueryPayStatus/raw_socket")->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(Interleaved, export, false)->Name("QueryPayStatus/interleaved")->Iterations(200);
BENCHMARK_CAPTURE(Interleaved, floor, true)->Name("QueryPayStatus/floor")->Iterations(200);
BENCHMARK(StepsAfterExchange)->Name("QueryPayStatus/steps")->Iterations(3000);
BENCHMARK(HttpsInterleaved)->Name("QueryPayStatus/https_interleaved")->Iterations(100);

}  // namespace
}  // namespace corvane::bench
