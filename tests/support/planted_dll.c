/* A DLL planted in the application's folder under a system DLL's name (bcrypt.dll,
   crypt32.dll, secur32.dll): it refuses to load, so a process that takes it in place of the
   system's fails to start, and a library that loads it by hand gets nothing. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  return reason != DLL_PROCESS_ATTACH;
}
