// Test seam, linked into the test programs only: the shipped libraries do not export it.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_TESTING_H
#define CORVANE_CUSTOMPLATFORMTODLL_TESTING_H

#include <string>

#include "CustomPlatformToDll/library.h"

namespace corvane::testing {

// A freshly loaded library whose two clients talk to api_url.
void ResetLibrary(const std::string& api_url);

}  // namespace corvane::testing

#endif
