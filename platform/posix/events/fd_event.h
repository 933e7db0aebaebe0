#pragma once

#include <cstdint>
#include <memory>

#include "io/unique_fd.h"
#include "platform/events.h"

namespace platform::posix {

// An event on an eventfd, so that poll can wait on it beside sockets: readable while set.
class FdEvent final : public Event {
 public:
  static std::unique_ptr<FdEvent> Create(bool manualReset, bool initiallySet);
  FdEvent(const FdEvent&) = delete;
  FdEvent& operator=(const FdEvent&) = delete;

  void Set() override;
  void Reset() override;
  bool Wait(std::chrono::milliseconds timeout) override;

  int fd() const { return fd_.get(); }
  // After poll found it readable: whether it is still set (an auto-reset one is then reset).
  bool Take();

 private:
  FdEvent(int fd, bool manualReset) : fd_(fd), manualReset_(manualReset) {}

  posix::UniqueFd fd_;
  bool manualReset_;
};

}  // namespace platform::posix
