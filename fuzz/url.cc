// Whatever URL is given, an accepted one yields a request whose head is exactly the request
// line and six headers: nothing in a URL may add or split a header line.
#include "pipeline/url.h"

#include "fuzz/fuzz.h"
#include "pipeline/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<corvane::HttpUrl> url = corvane::ParseHttpUrl(text);
  if (!url) return 0;
  FUZZ_CHECK(!url->host.empty());
  FUZZ_CHECK(url->target.starts_with("/"));
  const std::string request = corvane::BuildPostRequest(*url, "{\"a\":1}");
  const size_t head_end = request.find("\r\n\r\n");
  FUZZ_CHECK(head_end != std::string::npos);
  FUZZ_CHECK(request.substr(head_end + 4) == "{\"a\":1}");
  size_t lines = 1;
  for (size_t i = 0; i < head_end; ++i) {
    const unsigned char c = static_cast<unsigned char>(request[i]);
    if (c == '\r') {
      FUZZ_CHECK(request[i + 1] == '\n');
      ++lines;
      ++i;
      continue;
    }
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  }
  FUZZ_CHECK(lines == 7);
  FUZZ_CHECK(request.starts_with("POST " + url->target + " HTTP/1.0\r\n"));
  return 0;
}
