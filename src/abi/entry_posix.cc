// Unload of the shared object. Loading sets up nothing (initialisers run under the dynamic
// loader's lock): the state and the CAs compiled in come with the first export that needs
// them (Library(), under the export lock), as on Windows.
#include "abi/library.h"

namespace {
__attribute__((destructor)) void OnUnload() { corvane::UnloadLibraryState(); }
}  // namespace
