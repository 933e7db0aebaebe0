#include "console_endpoint/reader_connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

namespace platform {

bool PeerHasGone(int connection) {
  char dropped[512];
  for (;;) {
    ssize_t received = recv(connection, dropped, sizeof dropped, MSG_DONTWAIT);
    if (received > 0) continue;
    if (received == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

bool SendAllBefore(int connection, const char* bytes, size_t length, SocketDeadline deadline) {
  while (length > 0) {
    // MSG_NOSIGNAL: a reader that has gone must not end the agent by SIGPIPE.
    ssize_t sent = send(connection, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        WaitForSocket(connection, POLLOUT, deadline))
      continue;
    return false;
  }
  return true;
}

}  // namespace platform
