// Ending a connection the way a fault asks, beneath cpp-httplib: it has no way to close one
// without an answer or to write bytes of our own.
#ifndef CORVANE_SANDBOX_CONNECTION_H
#define CORVANE_SANDBOX_CONNECTION_H

#include <string>
#include <string_view>

namespace sandbox {

// The addresses of one accepted connection, numeric, as cpp-httplib reports them.
struct ConnectionEnds {
  std::string local_addr;
  int local_port = -1;
  std::string remote_addr;
  int remote_port = -1;
};

// Writes `bytes` to that connection and closes it, with a TCP reset when `reset`. The socket
// gives way to /dev/null under the same number, so that cpp-httplib's own answer and close
// land harmlessly. False when no such connection is open in this process.
bool EndConnection(const ConnectionEnds& ends, std::string_view bytes, bool reset);

// Shuts the reading side of that connection, so that the server, finding no next request,
// closes it after the answer it has written. False when no such connection is open.
bool StopReading(const ConnectionEnds& ends);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_CONNECTION_H
