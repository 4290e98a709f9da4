#include "abi/version.h"

#include <algorithm>

#include "corvane.h"

namespace corvane {
namespace {

bool SameHex(std::string_view a, std::string_view b) {
  // Folds only A to F, by adding 32: 'A' (65) becomes 'a' (97), so "3F" equals "3f". Other
  // characters must match exactly, and texts of different lengths are unequal.
  const auto lower = [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string VersionText(std::string_view version, const BuildSettings& build,
                        const BuildSettings& defaults) {
  // Only the ids ignore hex case; a difference in one field is enough for the suffix.
  const bool stock = build.endpoint == defaults.endpoint &&
                     SameHex(build.primary_service_id, defaults.primary_service_id) &&
                     SameHex(build.secondary_service_id, defaults.secondary_service_id) &&
                     build.io_timeout_seconds == defaults.io_timeout_seconds;
  return std::string(version) + std::string(stock ? "" : kCustomSuffix);
}

static_assert(sizeof CORVANE_VERSION + kCustomSuffix.size() <= CORVANE_VERSION_SIZE,
              "the version and its suffix must fit the buffer corvane.h names for it");

// The string is never deleted, so the reference stays valid even while exit handlers run.
const std::string& LibraryVersion() {
  // Built once, from constants only: answering needs neither the settings file nor the service.
  static const std::string* const text = new std::string(
      VersionText(CORVANE_VERSION,
                  {CORVANE_ENDPOINT, CORVANE_PRIMARY_SERVICE_ID, CORVANE_SECONDARY_SERVICE_ID,
                   CORVANE_IO_TIMEOUT_SECONDS},
                  {CORVANE_DEFAULT_ENDPOINT, CORVANE_DEFAULT_PRIMARY_SERVICE_ID,
                   CORVANE_DEFAULT_SECONDARY_SERVICE_ID, CORVANE_DEFAULT_IO_TIMEOUT_SECONDS}));
  return *text;
}

}  // namespace corvane
