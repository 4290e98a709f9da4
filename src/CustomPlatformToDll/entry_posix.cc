// Load and unload of the shared object.
#include "CustomPlatformToDll/library.h"

namespace {
__attribute__((constructor)) void OnLoad() { corvane::LoadLibraryState(); }
__attribute__((destructor)) void OnUnload() { corvane::UnloadLibraryState(); }
}  // namespace
