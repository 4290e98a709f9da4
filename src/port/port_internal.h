// Shared between the two sides of the port; not part of its interface.
#ifndef CORVANE_PORT_PORT_INTERNAL_H
#define CORVANE_PORT_PORT_INTERNAL_H

#include <cstddef>

namespace corvane::port::internal {

// Bytes taken by the UTF-8 sequence at p (n bytes left): a well-formed one (*ok), or its
// maximal ill-formed prefix, at least 1.
size_t Utf8Step(const unsigned char* p, size_t n, bool* ok);

// Fills data from the operating system's generator; false when it cannot.
bool OsRandom(void* data, size_t size);

}  // namespace corvane::port::internal

#endif
