// Linked only into the end-to-end test's own copy of the library (corvane_log_e2e): at
// load it writes the diagnostic log at level debug to CORVANE_TEST_LOG and talks to the
// service at CORVANE_TEST_ENDPOINT, so the till's session can run through it against a
// sandbox on a free port. The shipped library reads neither variable.
#include <cstdlib>

#include "CustomPlatformToDll/testing.h"
#include "diag/log.h"

namespace {

const bool from_environment = [] {
  if (const char* endpoint = std::getenv("CORVANE_TEST_ENDPOINT")) {
    corvane::testing::ResetLibrary(endpoint);
  }
  if (const char* file = std::getenv("CORVANE_TEST_LOG")) {
    corvane::ConfigureLog({file, corvane::LogLevel::kDebug, 0});
  }
  return true;
}();

}  // namespace
