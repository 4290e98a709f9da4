// Shared between the two sides of the port; not part of its interface.
#ifndef CORVANE_PORT_PORT_INTERNAL_H
#define CORVANE_PORT_PORT_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/port.h"

namespace corvane::port::internal {

// Fills data from the operating system's generator; false when it cannot.
bool OsRandom(void* data, size_t size);

// A Connection over a connected socket (a descriptor, or a SOCKET on Windows), which it
// then owns: Connect's own wrapper, which the tests' listener hands its peers out in too.
// Null, the socket closed, when there is no memory for it.
std::unique_ptr<Connection> AdoptSocket(intptr_t socket);

// Why Connect refuses host without asking the system: ClassifyHost refuses it, as a number
// that resolvers read in more than one way ("127.0.0.010") or as no host at all.
std::string RefusedHostText(const std::string& host);

// The detail of a certificate that does not name host (ConnectTls's rule: its subject
// alternative names only), given its subject's CNs: whether a CN names host after all,
// which tells a certificate made the old way from one made for another host.
std::string MisnamedText(const std::string& host, const std::vector<std::string>& subject_cns);

// "" when the (first) certificate in pem names host as ConnectTls requires, else the detail a
// handshake with it would fail with (e.g. MisnamedText's). Exposed for tests, which have
// certificates for names that no resolver of theirs knows.
std::string CertificateNameProblem(std::string_view pem, const std::string& host);

// --- The files the library opens (see port.h): one way to open them on each side ---------
enum class FileUse {
  kRead,        // reading only; the file must be there
  kAppend,      // appending only (O_APPEND, FILE_APPEND_DATA), created when missing
  kReadAppend,  // reading and appending, created when missing
};
// utf8_path opened for use without waiting on what it names, and kept only when it is a
// regular file: the handle (a descriptor, or a HANDLE on Windows), or -1 and *fault saying
// why (kMissing, kNotRegular, kFailed). A file it creates gets mode 0600 on POSIX.
intptr_t OpenRegularFile(const std::string& utf8_path, FileUse use, FileRead* fault);
// The whole file behind an OpenRegularFile handle, from its start: kRead, kTooLarge (more
// than max_bytes, found before they are read where the size tells) or kFailed; *text holds
// nothing useful unless kRead.
FileRead ReadFromStart(intptr_t handle, size_t max_bytes, std::string* text);
void CloseFile(intptr_t handle);

// Whether Windows takes utf8_path for a device, not a file, whatever the folder: a reserved
// name as its last part (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and COM/LPT
// with a superscript 1-3; in any case, whatever follows a '.' or ':' and trailing spaces
// aside: "nul.txt", "C:\till\COM1 .log"), or a path in the device namespace (\\.\, \??\, and
// \\?\ unless a drive or UNC path follows). '/' counts as '\'. Pure, so tested on every
// platform; the Windows side refuses these before it opens anything.
bool NamesWindowsDevice(std::string_view utf8_path);
// AnsiCutLength where the ANSI side is UTF-8: the walk both sides share.
size_t Utf8CutLength(std::string_view utf8, size_t max_bytes);

// POSIX side only: whether the iconv converter from UTF-8 to codeset may have ASCII runs
// copied past it. Exposed for tests.
bool CodeSetPassesAsciiThrough(const char* codeset);

// Windows side only: the Schannel credentials handle that handshakes to host:port go
// through (Schannel keeps its sessions per handle and host); null when Schannel gives none.
// Exposed for tests.
const void* TlsCredentialsFor(const std::string& host, uint16_t port);

}  // namespace corvane::port::internal

#endif
