// (a) A whole QueryPayStatus export, discovery done, beside its limit: a raw socket client
// sending the same request bytes to the same server and reading the same reply.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "CustomPlatformToDll/library.h"
#include "CustomPlatformToDll/testing.h"
#include "corvane.h"
#include "loopback_server.h"
#include "pipeline/http.h"

namespace corvane::bench {
namespace {

constexpr char kBody[] = R"({"status":"0","errMsg":"","payStatus":"Success","tradeNo":"T1"})";

const std::string& Reply() {
  static const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
      std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
  return reply;
}

LoopbackServer& Server() {
  static LoopbackServer server(Reply());
  return server;
}

void Prepare() {
  testing::ResetLibrary(Server().Url("/OpenApi.ashx"));
  TQvcustomplatform& primary = *Library().primary;
  primary.token.accessToken = "TOKEN-1";
  primary.token.apiKey = "k3y-0123456789abcdefXYZ";
  primary.softBind.custServiceID = "CS-PAY";
  primary.softBind.serviceApiGate = Server().Url("/gate/pay");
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

// Connects, sends, reads until the whole known reply is in: what no client can beat.
bool RawExchange(const sockaddr_in& address, const std::string& request, size_t reply_size,
                 char* buffer, size_t buffer_size) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  for (size_t sent = 0; ok && sent < request.size();) {
    const ssize_t r = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    ok = r > 0;
    sent += ok ? static_cast<size_t>(r) : 0;
  }
  for (size_t got = 0; ok && got < reply_size;) {
    const ssize_t r = recv(fd, buffer, buffer_size, 0);
    ok = r > 0;
    got += ok ? static_cast<size_t>(r) : 0;
  }
  close(fd);
  return ok;
}

void RawSocket(benchmark::State& state) {
  Prepare();
  char out[256];
  QueryPayStatus("WXPAY", "T1", "", "", out);  // the request bytes the export sends
  const std::string request = Server().FirstRequest();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Server().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string buffer(64 * 1024, '\0');
  for (auto _ : state) {
    if (request.empty() ||
        !RawExchange(address, request, Reply().size(), buffer.data(), buffer.size())) {
      state.SkipWithError("the raw exchange failed");
      break;
    }
  }
}

// The ratio itself: short batches of each side in turn, so that both meet the same load on
// a shared machine; the fastest batch of each counts.
void Interleaved(benchmark::State& state) {
  Prepare();
  char out[256];
  QueryPayStatus("WXPAY", "T1", "", "", out);
  const std::string request = Server().FirstRequest();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(Server().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string buffer(64 * 1024, '\0');
  constexpr int kBatch = 50;
  using Clock = std::chrono::steady_clock;
  double best_export = 1e30, best_raw = 1e30;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) QueryPayStatus("WXPAY", "T1", "", "", out);
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      RawExchange(address, request, Reply().size(), buffer.data(), buffer.size());
    }
    const Clock::time_point end = Clock::now();
    best_export = std::min(best_export, std::chrono::duration<double>(middle - start).count());
    best_raw = std::min(best_raw, std::chrono::duration<double>(end - middle).count());
  }
  state.counters["export_us"] = best_export / kBatch * 1e6;
  state.counters["raw_us"] = best_raw / kBatch * 1e6;
  state.counters["ratio"] = best_export / best_raw;
}

BENCHMARK(Export)->Name("QueryPayStatus/export")->UseRealTime()->MinTime(1.0);
BENCHMARK(RawSocket)->Name("QueryPayStatus/raw_socket")->UseRealTime()->MinTime(1.0);
BENCHMARK(Interleaved)->Name("QueryPayStatus/interleaved")->Iterations(200);

}  // namespace
}  // namespace corvane::bench
