// Load and unload of the DLL. DllMain runs under the loader lock, where nothing may load a
// library, wait on another thread or do much beyond freeing memory: the state and the CAs
// compiled in are set up by the first export that needs them (Library(), under the export
// lock). FreeLibrary (no lpReserved) frees the state's memory; at process exit nothing is
// done, as the other threads are gone, perhaps mid-call, and the system takes the memory.
#include <windows.h>

#include "abi/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) corvane::UnloadLibraryState();
  return TRUE;
}
