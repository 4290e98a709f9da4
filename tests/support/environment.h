// Setting the process's environment as the library reads it: through the C library on
// POSIX, through SetEnvironmentVariableW on Windows (so a UTF-8 value keeps its characters).
#ifndef CORVANE_TESTS_SUPPORT_ENVIRONMENT_H
#define CORVANE_TESTS_SUPPORT_ENVIRONMENT_H

#include <string>

namespace corvane::test {

void SetEnvironment(const char* name, const std::string& utf8_value);
void UnsetEnvironment(const char* name);

}  // namespace corvane::test

#endif
