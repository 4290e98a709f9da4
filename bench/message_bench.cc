// (b) The CPU cost of one message: writing its text, encrypting and signing it.
#include <benchmark/benchmark.h>

#include "client/message.h"
#include "client/messages.h"
#include "pipeline/crypto.h"

namespace corvane::bench {
namespace {

constexpr char kKey[] = "k3y-0123456789abcdefXYZ";
constexpr char kAppID[] = CORVANE_PRIMARY_SERVICE_ID;  // the build's

void Message(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const MessageHeader head{kAppID, "Hestal", "TOKEN-1"};
  // A member message whose text makes up the size; Chinese, as the texts usually are.
  std::string msg;
  while (msg.size() < size) msg += "会员消息 line of text, ";
  msg.resize(size);
  const std::array<std::string, 5> inputs{"CS-MEMBER", "oHolder", "标题", msg, "http://x/y"};
  const TAddMemberMsg message(head, inputs);
  for (auto _ : state) {
    const std::string text = WriteMessage(message);
    const std::string encrypted = EncryptText(text, kKey);
    const std::vector<std::string> query = SignRequest(kAppID, "TOKEN-1", kKey, text);
    benchmark::DoNotOptimize(encrypted.data());
    benchmark::DoNotOptimize(query.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * WriteMessage(message).size()));
}

BENCHMARK(Message)->Name("Message/write_encrypt_sign")->Arg(0)->Arg(20 * 1024);

}  // namespace
}  // namespace corvane::bench
