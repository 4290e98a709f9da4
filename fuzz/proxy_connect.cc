// Any bytes as a proxy's answer to CONNECT: the tunnel opens only on an HTTP/1.x 2xx head,
// the reader never takes a byte past the head's empty line (those are the service's) nor
// more than the cap, and a refusal's text is one a host can show, without the credentials.
// First byte: bit 0 the proxy has credentials, bit 1 the stream ends in a time-out rather
// than a close. The rest: what the proxy sends.
#include <algorithm>
#include <memory>

#include "fuzz/fuzz.h"
#include "pipeline/http.h"
#include "port/port.h"

namespace {

constexpr char kPassword[] = "s3cr/et-PW";
constexpr size_t kMaxHead = 16 * 1024;

class Proxy final : public corvane::port::Connection {
 public:
  Proxy(std::string_view answer, bool times_out) : answer_(answer), times_out_(times_out) {}
  bool SendAll(std::string_view data) override {
    sent_.append(data);
    return true;
  }
  long Receive(char* buffer, size_t size) override {
    FUZZ_CHECK(size > 0);
    if (taken_ == answer_.size()) return times_out_ ? -1 : 0;
    const size_t n = std::min(size, answer_.size() - taken_);
    std::copy_n(answer_.data() + taken_, n, buffer);
    taken_ += n;
    return static_cast<long>(n);
  }
  void ShutdownSend() override {}
  corvane::port::NetFailure LastFailure() const override {
    return {corvane::port::NetCause::kTimeout, "timed out"};
  }
  const std::string& sent() const { return sent_; }
  size_t taken() const { return taken_; }

 private:
  std::string_view answer_;
  bool times_out_;
  std::string sent_;
  size_t taken_ = 0;
};

bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  corvane::fuzz::Bytes bytes(data, size);
  const uint8_t flags = bytes.Byte();
  const std::string_view answer = bytes.Rest();

  corvane::ProxySettings settings;
  settings.host = "proxy.example";
  settings.port = 3128;
  if (flags & 1) settings.credentials = std::string("till07:") + kPassword;
  corvane::HttpUrl url;
  url.tls = true;
  url.host = "pay.example.com";
  url.port = 443;
  Proxy proxy(answer, (flags & 2) != 0);
  const std::optional<corvane::ExchangeFailure> failure = corvane::OpenTunnel(proxy, url, settings);

  // One request, whole: its line, its Host, the credentials when there are some, its end.
  const std::string& sent = proxy.sent();
  FUZZ_CHECK(
      sent.starts_with("CONNECT pay.example.com:443 HTTP/1.1\r\nHost: pay.example.com:443\r\n"));
  FUZZ_CHECK(sent.find("\r\n\r\n") == sent.size() - 4);
  FUZZ_CHECK((sent.find("\r\nProxy-Authorization: Basic ") != std::string::npos) ==
             !settings.credentials.empty());

  // What was read is the head up to its empty line, or everything there was, never more
  // than the cap.
  const size_t end = answer.find("\r\n\r\n");
  const bool whole = end != std::string_view::npos && end + 4 <= kMaxHead;
  FUZZ_CHECK(proxy.taken() == (whole ? end + 4 : std::min(answer.size(), kMaxHead)));

  const bool opens = whole && answer.starts_with("HTTP/1.") && end + 4 >= 12 && answer[8] == ' ' &&
                     Digit(answer[9]) && Digit(answer[10]) && Digit(answer[11]) && answer[9] == '2';
  FUZZ_CHECK(failure.has_value() != opens);
  if (!failure) return 0;
  FUZZ_CHECK(failure->kind == corvane::Kind::kUnknown);
  const bool timed_out = !whole && answer.size() < kMaxHead && (flags & 2);
  FUZZ_CHECK(failure->code == (timed_out ? "timeout" : "proxy"));
  if (!timed_out) FUZZ_CHECK(failure->detail.starts_with("the proxy proxy.example:3128 "));
  // The proxy's bytes reach the text only as a status of three digits.
  for (const char c : failure->detail) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F);
  }
  FUZZ_CHECK(failure->detail.find(kPassword) == std::string::npos);
  return 0;
}
