#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "shared_object.h"
#include "waitable_event.h"

namespace platform {

// The shared core on which waits for two named events sleep; a named event's Set wakes it
// while such a wait watches that event. Made by the first such wait.
inline constexpr const char* kWaitHubName = ".wait-hub";

// A named event in a shared-memory object of its own.
class SharedEvent final : public WaitableEvent {
 public:
  explicit SharedEvent(std::unique_ptr<SharedMapping> event);

  // With create, an object that exists already is used as found.
  static std::unique_ptr<SharedEvent> Open(const std::string& name, bool manualReset,
                                           bool initiallySet, bool create);

  void Set() override;
  bool named() const override { return true; }
  // The core that waits on two named events sleep on; null when it cannot be had.
  EventCore* hub();
  void Watch(WatchLink& link) override;
  void Unwatch(WatchLink& link) override;

 private:
  std::unique_ptr<SharedMapping> event_;
  // Named when the event was opened, so both sit in the same namespace.
  std::string hubName_;
  std::mutex hubMutex_;
  std::unique_ptr<SharedMapping> hub_;
};

}  // namespace platform
