// Reading a reply must not depend on where the stream happens to be cut: the bytes fed in
// two pieces give the same outcome as the bytes fed at once.
#include "fuzz/fuzz.h"
#include "pipeline/http.h"

using corvane::ReplyReader;

namespace {

struct ReadResult {
  ReplyReader::State state;
  std::string body;
};

ReadResult Read(std::string_view bytes, size_t cut) {
  ReplyReader reader;
  reader.Feed(bytes.substr(0, cut));
  reader.Feed(bytes.substr(cut));
  reader.FinishAtEndOfStream();
  const ReplyReader::State state = reader.state();
  return {state, reader.TakeBody()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Bytes bytes(data, size);
  const uint16_t split = static_cast<uint16_t>(bytes.Byte() << 8 | bytes.Byte());
  const std::string_view stream = bytes.Rest();
  const size_t cut = stream.empty() ? 0 : split % (stream.size() + 1);

  const ReadResult whole = Read(stream, stream.size());
  const ReadResult pieces = Read(stream, cut);
  FUZZ_CHECK(whole.state != ReplyReader::State::kReading);
  FUZZ_CHECK(whole.state == pieces.state);
  FUZZ_CHECK(whole.body == pieces.body);
  FUZZ_CHECK(whole.body.size() <= stream.size());
  if (whole.state == ReplyReader::State::kFailed) FUZZ_CHECK(whole.body.empty());
  return 0;
}
