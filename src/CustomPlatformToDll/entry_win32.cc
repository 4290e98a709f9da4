// Load and unload of the DLL.
#include <windows.h>

#include "CustomPlatformToDll/library.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) corvane::LoadLibraryState();
  if (reason == DLL_PROCESS_DETACH) corvane::UnloadLibraryState();
  return TRUE;
}
