/*
 * Turns time-outs into steady-clock deadlines and deadlines back into poll time-outs, so a wait
 * that is interrupted and retried keeps to one end time instead of starting its time-out over.
 */
#include "io/poll_wait.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>

#include "platform/events.h"

namespace platform::posix {

Deadline DeadlineAfter(std::chrono::milliseconds timeout) {
  Deadline now = std::chrono::steady_clock::now();
  // A time-out larger than what the clock can still add counts as no deadline, so now + timeout
  // never overflows.
  if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now))
    return Deadline::max();
  return now + timeout;
}

int PollTimeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Rounded up so poll never wakes a fraction early; clamped to 0 once the deadline has passed and
  // to 2^30 ms so the int cannot overflow.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

bool WaitForSocket(int socket, short events, Deadline deadline) {
  for (;;) {
    int timeout = PollTimeout(deadline);
    if (timeout == 0) return false;
    pollfd watch = {socket, events, 0};
    int ready = poll(&watch, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace platform::posix
