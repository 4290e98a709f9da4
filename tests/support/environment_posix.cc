/*
 * Changes the process environment, overwriting old values; an empty value still counts as set.
 */
#include <stdlib.h>

#include "support/environment.h"

namespace corvane::test {

void SetEnvironment(const char* name, const std::string& utf8_value) {
  setenv(name, utf8_value.c_str(), 1);
}

void UnsetEnvironment(const char* name) { unsetenv(name); }

}  // namespace corvane::test
