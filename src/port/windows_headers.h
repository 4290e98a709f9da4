// The Windows headers, once and in the order they need: winsock2.h before windows.h,
// windows.h before the rest. For the Windows side of the port and the tests' listener.
#ifndef CORVANE_PORT_WINDOWS_HEADERS_H
#define CORVANE_PORT_WINDOWS_HEADERS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
// clang-format on

// Older mingw-w64 headers lack it; Windows 7 SP1 and later know it.
#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

#endif
