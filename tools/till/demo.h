#ifndef CORVANE_TILL_DEMO_H
#define CORVANE_TILL_DEMO_H

#include <string_view>

namespace till {

// A cashier's session as a till script; ${cardCode} is preset from --card-code.
extern const std::string_view kDemoScript;

}  // namespace till

#endif
