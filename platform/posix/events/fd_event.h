#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/events.h"

namespace platform {

// An event on an eventfd, so that poll can wait on it beside sockets: readable while set.
class FdEvent final : public Event {
 public:
  static std::unique_ptr<FdEvent> Create(bool manualReset, bool initiallySet);
  ~FdEvent() override;
  FdEvent(const FdEvent&) = delete;
  FdEvent& operator=(const FdEvent&) = delete;

  void Set() override;
  void Reset() override;
  bool Wait(uint32_t timeoutMs) override;

  int fd() const { return fd_; }
  // After poll found it readable: whether it is still set (an auto-reset one is then reset).
  bool Take();

 private:
  FdEvent(int fd, bool manualReset) : fd_(fd), manualReset_(manualReset) {}

  int fd_;
  bool manualReset_;
};

// Milliseconds for poll until `deadline`; -1 for no deadline.
using WaitDeadline = std::chrono::steady_clock::time_point;
WaitDeadline DeadlineAfter(uint32_t timeoutMs);
int PollTimeout(WaitDeadline deadline);

}  // namespace platform
