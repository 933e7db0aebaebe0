#pragma once

#include <cstdint>

#include "event_core.h"
#include "platform/events.h"

namespace platform {

// One wait's request that an event's Set also wake `channel`, the core that wait sleeps on.
struct WatchLink {
  EventCore* channel;
  WatchLink* next = nullptr;
};

// An event of this backend; WaitForEither waits on two of them at once.
class WaitableEvent : public Event {
 public:
  explicit WaitableEvent(EventCore& core) : core_(core) {}

  void Reset() override;
  bool Wait(uint32_t timeoutMs) override;

  EventCore& core() { return core_; }
  virtual bool named() const = 0;
  // Until Unwatch, Set also wakes `link.channel`; the link must outlive that.
  virtual void Watch(WatchLink& link) = 0;
  virtual void Unwatch(WatchLink& link) = 0;

  // Like TakeLocked; `held` is the core the caller has locked.
  bool Take(EventCore& held);

 private:
  EventCore& core_;
};

}  // namespace platform
