#include "events/fd_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

WaitDeadline DeadlineAfter(uint32_t timeoutMs) {
  if (timeoutMs == kWaitForever) return WaitDeadline::max();
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int PollTimeout(WaitDeadline deadline) {
  if (deadline == WaitDeadline::max()) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

std::unique_ptr<FdEvent> FdEvent::Create(bool manualReset, bool initiallySet) {
  int fd = eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FdEvent>(new FdEvent(fd, manualReset));
}

FdEvent::~FdEvent() { close(fd_); }

void FdEvent::Set() {
  uint64_t one = 1;
  // Fails only when the count would overflow, and then it is set anyway.
  ssize_t ignored = write(fd_, &one, sizeof one);
  (void)ignored;
}

void FdEvent::Reset() {
  uint64_t count;
  ssize_t ignored = read(fd_, &count, sizeof count);
  (void)ignored;
}

bool FdEvent::Take() {
  if (manualReset_) {
    pollfd ready{fd_, POLLIN, 0};
    return poll(&ready, 1, 0) == 1;
  }
  uint64_t count;
  // Another waiter may have taken it first.
  return read(fd_, &count, sizeof count) == sizeof count;
}

bool FdEvent::Wait(uint32_t timeoutMs) {
  WaitDeadline deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    int result = poll(&ready, 1, PollTimeout(deadline));
    if (result < 0 && errno != EINTR) return false;
    if (result > 0 && Take()) return true;
    if (result == 0) return false;
  }
}

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  return FdEvent::Create(manualReset, initiallySet);
}

int WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  auto* one = dynamic_cast<FdEvent*>(&first);
  auto* other = dynamic_cast<FdEvent*>(&second);
  if (!one || !other) return -1;
  WaitDeadline deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    pollfd ready[2] = {{one->fd(), POLLIN, 0}, {other->fd(), POLLIN, 0}};
    int result = poll(ready, 2, PollTimeout(deadline));
    if (result < 0 && errno != EINTR) return -1;
    if (result == 0) return kWaitTimeout;
    if (result < 0) continue;
    if (ready[0].revents && one->Take()) return 0;
    if (ready[1].revents && other->Take()) return 1;
  }
}

}  // namespace platform
