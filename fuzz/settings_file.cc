// Any text as a settings file: either it is refused, naming the file and a line of it, and
// the settings stay as they were, or what it gives holds the shapes the reader promises.
#include <algorithm>

#include "fuzz/fuzz.h"
#include "pipeline/url.h"
#include "settings/settings.h"

namespace {

constexpr char kPath[] = "/till/conf/corvane.ini";

corvane::Settings Defaults() {
  corvane::Settings defaults;
  defaults.service = {"https://pay.example.com", "0123456789abcdef", "fedcba9876543210"};
  return defaults;
}

bool SameSettings(const corvane::Settings& a, const corvane::Settings& b) {
  const auto& ta = a.transport;
  const auto& tb = b.transport;
  const bool same_proxy =
      ta.proxy.has_value() == tb.proxy.has_value() &&
      (!ta.proxy ||
       (ta.proxy->host == tb.proxy->host && ta.proxy->port == tb.proxy->port &&
        ta.proxy->credentials == tb.proxy->credentials && ta.proxy->bypass == tb.proxy->bypass));
  return a.service.endpoint == b.service.endpoint &&
         a.service.primary_service_id == b.service.primary_service_id &&
         a.service.secondary_service_id == b.service.secondary_service_id &&
         ta.connect_seconds == tb.connect_seconds && ta.io_seconds == tb.io_seconds &&
         ta.require_tls == tb.require_tls && same_proxy && a.ca_file == b.ca_file &&
         a.ca_file_line == b.ca_file_line && a.log.file == b.log.file &&
         a.log.level == b.log.level && a.log.max_kb == b.log.max_kb;
}

bool ServiceId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const corvane::Settings defaults = Defaults();
  corvane::Settings settings = defaults;
  const std::optional<corvane::SettingsError> error =
      corvane::ParseSettings(text, kPath, defaults, &settings);

  if (error) {
    // Refused: the file and a line that is in it, in UTF-8 whatever the file held, and the
    // settings untouched.
    const size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
    FUZZ_CHECK(error->file == kPath && error->line >= 0 &&
               static_cast<size_t>(error->line) <= lines && !error->problem.empty());
    const std::string shown = error->Text();
    FUZZ_CHECK(shown.starts_with(std::string("settings file ") + kPath));
    FUZZ_CHECK(corvane::fuzz::IsUtf8(shown));
    FUZZ_CHECK(SameSettings(settings, defaults));
    return 0;
  }

  // Taken: each value in the form the transport and the log rely on.
  const std::string& endpoint = settings.service.endpoint;
  const std::optional<corvane::HttpUrl> url = corvane::ParseHttpUrl(endpoint);
  FUZZ_CHECK(url &&
             endpoint.find_first_of("/?#\\@", endpoint.find("://") + 3) == std::string::npos);
  FUZZ_CHECK(ServiceId(settings.service.primary_service_id));
  FUZZ_CHECK(ServiceId(settings.service.secondary_service_id));
  const corvane::TransportSettings& transport = settings.transport;
  FUZZ_CHECK(transport.connect_seconds >= 1 && transport.connect_seconds <= 3600);
  FUZZ_CHECK(transport.io_seconds >= 1 && transport.io_seconds <= 3600);
  FUZZ_CHECK(!transport.require_tls || url->tls);
  if (transport.proxy) {
    FUZZ_CHECK(!transport.proxy->host.empty() && transport.proxy->port != 0);
    for (const std::string& host : transport.proxy->bypass) {
      FUZZ_CHECK(!host.empty() && host.find_first_of(", \t") == std::string::npos);
      FUZZ_CHECK(
          std::none_of(host.begin(), host.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
    }
  }
  FUZZ_CHECK(settings.ca_file.empty() == (settings.ca_file_line == 0));
  FUZZ_CHECK(settings.log.max_kb <= 1048576);

  // The same text reads the same again.
  corvane::Settings again = defaults;
  FUZZ_CHECK(!corvane::ParseSettings(text, kPath, defaults, &again) &&
             SameSettings(again, settings));
  return 0;
}
