// Shared between the two sides of the port; not part of its interface.
#ifndef CORVANE_PORT_PORT_INTERNAL_H
#define CORVANE_PORT_PORT_INTERNAL_H

#include <cstddef>

namespace corvane::port::internal {

// Fills data from the operating system's generator; false when it cannot.
bool OsRandom(void* data, size_t size);

}  // namespace corvane::port::internal

#endif
