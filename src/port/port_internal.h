// Shared between the two sides of the port; not part of its interface.
#ifndef CORVANE_PORT_PORT_INTERNAL_H
#define CORVANE_PORT_PORT_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::port::internal {

// AES-CBC with PKCS#7 padding, either way; the sides' own cipher call.
bool AesCbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view in,
            std::string* out);

// Fills data from the operating system's generator; false when it cannot.
bool OsRandom(void* data, size_t size);

// POSIX side only: whether the iconv converter from UTF-8 to codeset may have ASCII runs
// copied past it. Exposed for tests.
bool CodeSetPassesAsciiThrough(const char* codeset);

}  // namespace corvane::port::internal

#endif
