#pragma once

#include <memory>
#include <mutex>

#include "waitable_event.h"

namespace platform {

// An unnamed event in this process's memory.
class LocalEvent final : public WaitableEvent {
 public:
  LocalEvent() : WaitableEvent(state_) {}
  ~LocalEvent() override;

  static std::unique_ptr<LocalEvent> Create(bool manualReset, bool initiallySet);

  void Set() override;
  bool named() const override { return false; }
  void Watch(WatchLink& link) override;
  void Unwatch(WatchLink& link) override;

 private:
  EventCore state_{};
  bool ready_ = false;
  // Apart from the core's mutex, which a wait holds while it takes this one's.
  std::mutex watchMutex_;
  WatchLink* watches_ = nullptr;
};

}  // namespace platform
