// GetLibraryVersion: the declared version, marked "+custom" exactly when a build setting
// that makes a build another operator's is not its default.
#include "abi/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane.h"

#ifndef CORVANE_EXPECTED_VERSION
#error \
    "CORVANE_EXPECTED_VERSION: what this build's GetLibraryVersion must say (tests/CMakeLists.txt)"
#endif

namespace corvane {
namespace {

// Written out here and not taken from the build, so the table below gives the same results in a
// build with other settings.
constexpr BuildSettings kDefaults = {"http://127.0.0.1:8810", "6f1c2a9e4b7d4c0e8a35d2b1c7e9f046",
                                     "b83e5d17c4a2498f9e60a1d3f7c25b8e", 300};

struct Case {
  const char* name;
  BuildSettings build;
  const char* version;
};

TEST(VersionText, MarksEveryBuildWhoseSettingsAreNotTheDefaults) {
  // Apart from the swapped ids, each custom row changes a single setting, so a failure names the
  // one that was missed. Service ids compare without regard to case, but the whole length counts:
  // the secondary id row only lacks the last character. Leaving out the port counts as a change
  // too.
  const Case cases[] = {
      {"defaults", kDefaults, "2.3.4"},
      {"service ids in capitals",
       {kDefaults.endpoint, "6F1C2A9E4B7D4C0E8A35D2B1C7E9F046", "B83E5D17C4A2498F9E60A1D3F7C25B8E",
        300},
       "2.3.4"},
      {"endpoint host",
       {"http://10.0.0.1:8810", kDefaults.primary_service_id, kDefaults.secondary_service_id, 300},
       "2.3.4+custom"},
      {"endpoint scheme",
       {"https://127.0.0.1:8810", kDefaults.primary_service_id, kDefaults.secondary_service_id,
        300},
       "2.3.4+custom"},
      {"endpoint port left out",
       {"http://127.0.0.1", kDefaults.primary_service_id, kDefaults.secondary_service_id, 300},
       "2.3.4+custom"},
      {"primary service id",
       {kDefaults.endpoint, "6f1c2a9e4b7d4c0e8a35d2b1c7e9f047", kDefaults.secondary_service_id,
        300},
       "2.3.4+custom"},
      {"secondary service id",
       {kDefaults.endpoint, kDefaults.primary_service_id, "b83e5d17c4a2498f9e60a1d3f7c25b8", 300},
       "2.3.4+custom"},
      {"the two ids swapped",
       {kDefaults.endpoint, kDefaults.secondary_service_id, kDefaults.primary_service_id, 300},
       "2.3.4+custom"},
      {"time-out",
       {kDefaults.endpoint, kDefaults.primary_service_id, kDefaults.secondary_service_id, 0},
       "2.3.4+custom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionText("2.3.4", c.build, kDefaults), c.version) << c.name;
  }
}

// Through the export, as a host calls it: what CMake derives from project() and this build's
// settings. (That it needs no start-up: settings_file_test and tests/load/first_use_test.)
TEST(GetLibraryVersion, GivesWhatTheBuildDeclares) {
  char version[64];
  // Leaves no terminating zero in the buffer, so the string comparison below relies on the one the
  // export writes.
  std::memset(version, '*', sizeof version);
  EXPECT_EQ(GetLibraryVersion(version), 1);
  EXPECT_STREQ(version, CORVANE_EXPECTED_VERSION);
  char kind[16] = "", code[32] = "", detail[256] = "";
  ASSERT_EQ(GetLastOutcome(kind, code, detail), 1);
  EXPECT_STREQ(kind, "ok");
  EXPECT_EQ(GetLibraryVersion(nullptr), 1) << "a null buffer is skipped";
}

TEST(GetLibraryVersion, KeepsTheOutputLimit) {
  const std::string expected = CORVANE_EXPECTED_VERSION;
  struct LimitCase {
    unsigned int limit;
    CorvaneBool result;
  };
  // The limit counts the terminating zero: a version of 5 characters such as 2.3.4 fits a limit of
  // 6 and is refused at 5.
  const LimitCase cases[] = {{static_cast<unsigned int>(expected.size() + 1), 1},
                             {static_cast<unsigned int>(expected.size()), 0}};
  for (const LimitCase& c : cases) {
    ASSERT_EQ(SetOutputLimit(c.limit), 1);
    // Set anew for each case, to show that a refused call writes nothing, not even a shortened
    // version.
    char version[64] = "untouched";
    EXPECT_EQ(GetLibraryVersion(version), c.result) << c.limit;
    EXPECT_STREQ(version, c.result ? expected.c_str() : "untouched") << c.limit;
  }
  // The limit stays in force between calls, so it is set back to 0 before other tests in this
  // process run.
  SetOutputLimit(0);
}

}  // namespace
}  // namespace corvane
