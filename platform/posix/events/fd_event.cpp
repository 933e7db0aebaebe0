/*
 * Implements local events on an eventfd, where a nonzero counter means set. Set adds one and Reset
 * reads the counter back to zero. Take only polls for a manual-reset event, leaving it set. For an
 * auto-reset event Take reads the counter to zero, so several Sets before one Take count once.
 * Wait and WaitForEither poll until readable, then Take, and poll again when another waiter took
 * the event first.
 */
#include "events/fd_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "io/poll_wait.h"

namespace platform::posix {

std::unique_ptr<FdEvent> FdEvent::Create(bool manualReset, bool initiallySet) {
  // An initial count of 1 makes the event start set.
  int fd = eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FdEvent>(new FdEvent(fd, manualReset));
}

void FdEvent::Set() {
  uint64_t one = 1;
  // Fails only when the count would overflow, and then it is set anyway.
  ssize_t ignored = write(fd_.get(), &one, sizeof one);
  (void)ignored;
}

void FdEvent::Reset() {
  uint64_t count;
  // A non-blocking read of an unset event fails with EAGAIN, which leaves it unset as intended.
  ssize_t ignored = read(fd_.get(), &count, sizeof count);
  (void)ignored;
}

bool FdEvent::Take() {
  if (manualReset_) {
    pollfd ready{fd_.get(), POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }
  uint64_t count;
  // Another waiter may have taken it first.
  return read(fd_.get(), &count, sizeof count) == sizeof count;
}

// The deadline is fixed once, so EINTR and lost races keep counting against the same overall
// time-out.
bool FdEvent::Wait(std::chrono::milliseconds timeout) {
  posix::Deadline deadline = posix::DeadlineAfter(timeout);
  for (;;) {
    pollfd ready{fd_.get(), POLLIN, 0};
    int result = poll(&ready, 1, posix::PollTimeout(deadline));
    if (result < 0 && errno != EINTR) return false;
    // Readable but not taken means another waiter won the race, so the loop polls again.
    if (result > 0 && Take()) return true;
    if (result == 0) return false;
  }
}

}  // namespace platform::posix

namespace platform {

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  return posix::FdEvent::Create(manualReset, initiallySet);
}

Waited WaitForEither(Event& first, Event& second, std::chrono::milliseconds timeout) {
  auto* one = dynamic_cast<posix::FdEvent*>(&first);
  auto* other = dynamic_cast<posix::FdEvent*>(&second);
  // Only eventfd-backed events can be polled together.
  if (!one || !other) return Waited::kFailed;
  posix::Deadline deadline = posix::DeadlineAfter(timeout);
  for (;;) {
    pollfd ready[2] = {{one->fd(), POLLIN, 0}, {other->fd(), POLLIN, 0}};
    int result = poll(ready, 2, posix::PollTimeout(deadline));
    if (result < 0 && errno != EINTR) return Waited::kFailed;
    if (result == 0) return Waited::kTimedOut;
    if (result < 0) continue;
    // When both events are ready the first one wins. If neither can be taken, the loop waits
    // again.
    if (ready[0].revents && one->Take()) return Waited::kFirst;
    if (ready[1].revents && other->Take()) return Waited::kSecond;
  }
}

}  // namespace platform
