// The library's own cost: a whole QueryPayStatus export, discovery done, beside the floor,
// a raw socket client sending the same request bytes to the same server plus what no client
// of this service can skip (time-outs, encrypting, signing, reading the reply as HTTP and
// JSON). Round trips per call are counted by a test (tests/tls_linux_test.cc), not timed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "abi/library.h"
#include "abi/testing.h"
#include "client/messages.h"
#include "corvane.h"
#include "loopback_server.h"
#include "median.h"
#include "pipeline/crypto.h"
#include "pipeline/http.h"
#include "pipeline/reply.h"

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

  // Connects with time-outs set, sends, reads until the whole known reply is in.
  bool Exchange() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const timeval tv{300, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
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
  if (!client.Exchange()) return false;
  ReplyReader reader;
  reader.Feed(client.LastReply());
  return corvane::Reply::Decode(reader.TakeBody()).Succeeded();
}

// The ratio itself: short batches of the candidate and of the reference in turn; the median
// pair of batches counts.
template <class Candidate, class Reference>
void Paired(benchmark::State& state, Candidate&& candidate_exchange,
            Reference&& reference_exchange) {
  constexpr int kBatch = 50;
  auto batch = [](auto&& exchange) {
    bool ok = true;
    for (int i = 0; i < kBatch; ++i) ok = exchange() && ok;
    return ok;
  };
  auto candidate = [&] { return batch(candidate_exchange); };
  auto reference = [&] { return batch(reference_exchange); };
  PairedTurns turns;
  for (auto _ : state) {
    if (!turns.Take(candidate, reference)) {
      state.SkipWithError("an exchange failed");
      return;
    }
  }
  state.counters["export_us"] = turns.CandidateSeconds() / kBatch * 1e6;
  state.counters["floor_us"] = turns.ReferenceSeconds() / kBatch * 1e6;
  state.counters["ratio"] = turns.CandidateOverReference();
}

// The library's own cost: the export against the floor, each exchange with the same server.
void ExportOverFloor(benchmark::State& state) {
  RawClient client;  // also prepares the export
  if (!client.ready()) {
    state.SkipWithError("the export sent nothing");
    return;
  }
  const std::string message_text = MessageText();
  char out[256];
  Paired(
      state, [&] { return QueryPayStatus("WXPAY", "T1", "", "", out) == 1; },
      [&] { return FloorExchange(client, message_text); });
}

// The export against the floor, in alternating turns.
BENCHMARK(ExportOverFloor)->Name("QueryPayStatus/export_over_floor")->Iterations(200);

}  // namespace
}  // namespace corvane::bench
