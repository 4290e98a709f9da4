// Shared between the two sides of the port; not part of its interface.
#ifndef CORVANE_PORT_PORT_INTERNAL_H
#define CORVANE_PORT_PORT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/port.h"

namespace corvane::port::internal {

// Fills data from the operating system's generator; false when it cannot.
bool OsRandom(void* data, size_t size);

// A Connection over a connected socket (a descriptor, or a SOCKET on Windows), which it
// then owns: Connect's own wrapper, which the tests' listener hands its peers out in too.
// Null, the socket closed, when there is no memory for it.
std::unique_ptr<Connection> AdoptSocket(intptr_t socket);

// POSIX side only: whether the iconv converter from UTF-8 to codeset may have ASCII runs
// copied past it. Exposed for tests.
bool CodeSetPassesAsciiThrough(const char* codeset);

// Windows side only: the Schannel credentials handle that handshakes to host:port go
// through (Schannel keeps its sessions per handle and host); null when Schannel gives none.
// Exposed for tests.
const void* TlsCredentialsFor(const std::string& host, uint16_t port);

}  // namespace corvane::port::internal

#endif
