// Test seam, linked into the test programs only: the shipped libraries do not export it.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_TESTING_H
#define CORVANE_CUSTOMPLATFORMTODLL_TESTING_H

#include <string>

#include "abi/library.h"
#include "payflow/flow.h"
#include "pipeline/transport.h"

namespace corvane::testing {

// A freshly loaded library whose two clients talk to api_url.
void ResetLibrary(const std::string& api_url);
// A freshly loaded library as a host's first call finds it: the settings file read as the
// library reads it, as if the library's own file were library_path (empty: where it is).
void ReloadLibrary(const std::string& library_path = {});

// How both clients' exchanges travel from now on, as a settings file would set it.
void SetTransport(const TransportSettings& transport);

// The clock TakeMicroPay and ResolvePendingPays run on from now on; null: the real one again.
// The caller keeps it alive while set.
void SetFlowClock(FlowClock* clock);

}  // namespace corvane::testing

#endif
