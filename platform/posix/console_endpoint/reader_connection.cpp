/*
 * Drains whatever the peer sent, without blocking, to learn whether the connection is still open.
 */
#include "console_endpoint/reader_connection.h"

#include <errno.h>
#include <sys/socket.h>

namespace platform::posix {

bool PeerHasGone(int connection) {
  char dropped[512];
  for (;;) {
    ssize_t received = recv(connection, dropped, sizeof dropped, MSG_DONTWAIT);
    if (received > 0) continue;
    if (received == 0) return true;
    if (errno == EINTR) continue;
    // EAGAIN means open with nothing queued; other errors, such as a reset, mean gone.
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace platform::posix
