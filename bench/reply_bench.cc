// (c) A 4 MiB GetMemberList reply through what the export does with it: reading, decoding,
// UTF-8 to GBK, the copy into the caller's buffer; beside one plain iconv call over the same
// bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>

#include "abi/boundary.h"
#include "median.h"
#include "pipeline/http.h"
#include "pipeline/reply.h"
#include "port/port.h"
#include "support/thread_locale.h"

namespace corvane::bench {
namespace {

const std::string& Body() {
  static const std::string body = [] {
    std::string text = R"({"status":"0","errMsg":"","total":"99999","items":[)";
    for (int i = 0; text.size() < (size_t{4} << 20); ++i) {
      if (i > 0) text += ',';
      text += R"({"openId":"oXk3-)" + std::to_string(100000 + i) + R"(","nickname":"王小明)" +
              std::to_string(i) + R"(","cardId":"pCard88","phone":"1380000)" +
              std::to_string(1000 + i % 9000) +
              R"(","address":"北京市朝阳区建国路88号","balance":"1024.50","credit":"3200",)"
              R"("remark":"会员备注：生日当天享受九折优惠"})";
    }
    return text + "]}";
  }();
  return body;
}

const std::string& Wire() {
  static const std::string wire =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8"
      "\r\nContent-Length: " +
      std::to_string(Body().size()) + "\r\n\r\n" + Body();
  return wire;
}

constexpr char kNoLocale[] =
    "no zh_CN.GBK locale: as root, localedef -i zh_CN -f GBK zh_CN.GBK (tools/bench.sh tries)";

// What the export does with the reply; false when it does not decode.
bool ReplyIntoBuffer(std::string& out) {
  const std::string& wire = Wire();
  ReplyReader reader;
  for (size_t at = 0; at < wire.size(); at += 64 * 1024) {  // as the socket hands it over
    reader.Feed(std::string_view(wire).substr(at, 64 * 1024));
  }
  Reply reply = Reply::Decode(reader.TakeBody());
  if (!reply.Succeeded()) return false;
  const std::string result = std::move(reply).TakeText();  // the operation's result text
  OutText(out.data(), result);                             // what the export does with it
  benchmark::DoNotOptimize(out.data());
  return true;
}

// The reference: one plain iconv call over the same bytes.
bool PlainIconv(iconv_t cd, std::string& out) {
  const std::string& body = Body();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  char* to = out.data();
  size_t to_left = out.size();
  if (iconv(cd, &in, &in_left, &to, &to_left) == static_cast<size_t>(-1)) return false;
  benchmark::DoNotOptimize(out.data());
  return true;
}

// The ratio itself, from the two taking turns: the median pair counts.
void Interleaved(benchmark::State& state) {
  const test::ThreadLocale gbk("zh_CN.GBK");  // for the benchmark's lifetime
  const iconv_t cd = iconv_open("GBK", "UTF-8");
  if (!gbk || cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError(kNoLocale);
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    return;
  }
  std::string out(Body().size() + 1, '\0');
  PairedTurns turns;
  for (auto _ : state) {
    if (!turns.Take([&] { return ReplyIntoBuffer(out); }, [&] { return PlainIconv(cd, out); })) {
      state.SkipWithError("the reply did not decode or convert");
      break;
    }
  }
  iconv_close(cd);
  state.counters["pipeline_MBps"] = Body().size() / turns.CandidateSeconds() / 1e6;
  state.counters["iconv_MBps"] = Body().size() / turns.ReferenceSeconds() / 1e6;
  state.counters["ratio"] = turns.ReferenceOverCandidate();
}

BENCHMARK(Interleaved)
    ->Name("MemberList4MiB/interleaved")
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench
