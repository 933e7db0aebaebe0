/*
 * Polls one socket until it reports an event or the deadline passes, recomputing the remaining
 * milliseconds, rounded up, after each interruption by a signal.
 */
#include "io/socket_wait.h"

#include <errno.h>
#include <poll.h>

namespace platform {

bool WaitForSocket(int socket, short events, SocketDeadline deadline) {
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch = {socket, events, 0};
    int ready = poll(&watch, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace platform
