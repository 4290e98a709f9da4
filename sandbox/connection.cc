#include "connection.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace sandbox {
namespace {

using AddressOf = int (*)(int, sockaddr*, socklen_t*);

// Whether the address that address_of (getpeername or getsockname) gives for fd is host and
// port, compared in cpp-httplib's numeric form.
bool SameEnd(int fd, AddressOf address_of, const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char host_text[NI_MAXHOST], port_text[NI_MAXSERV];
  return address_of(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host_text, sizeof host_text,
                     port_text, sizeof port_text, NI_NUMERICHOST | NI_NUMERICSERV) == 0 &&
         host == host_text && port == std::atoi(port_text);
}

// cpp-httplib does not hand its socket to a handler, so it is found by its two ends.
int FindSocket(const ConnectionEnds& ends) {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(directory)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    int fd = std::atoi(entry->d_name);
    if (fd != dirfd(directory) && SameEnd(fd, getpeername, ends.remote_addr, ends.remote_port) &&
        SameEnd(fd, getsockname, ends.local_addr, ends.local_port)) {
      found = fd;
      break;
    }
  }
  closedir(directory);
  return found;
}

}  // namespace

bool EndConnection(const ConnectionEnds& ends, std::string_view bytes, bool reset) {
  int fd = FindSocket(ends);
  if (fd < 0) return false;
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (reset) {
    linger abort{1, 0};  // closing with a zero linger sends RST instead of FIN
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || dup3(null, fd, O_CLOEXEC) < 0) {
    shutdown(fd, SHUT_RDWR);
  }
  if (null >= 0) close(null);
  return true;
}

bool StopReading(const ConnectionEnds& ends) {
  int fd = FindSocket(ends);
  return fd >= 0 && shutdown(fd, SHUT_RD) == 0;
}

}  // namespace sandbox
