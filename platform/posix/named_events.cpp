/*
 * Builds the event and shared memory API from this platform's classes: local events, named events
 * and named shared blocks. WaitForEither waits on two events at once. It picks one core as the
 * channel and registers that core with both events through Watch, so a Set of either wakes it.
 * Under the channel's lock it then takes whichever event is set, and it removes the registrations
 * in reverse order before returning 0, 1, kWaitTimeout or kWaitFailed.
 */
#include <cerrno>

#include "event_core.h"
#include "local_event.h"
#include "platform/events.h"
#include "shared_event.h"
#include "shared_object.h"

namespace platform {
namespace {

// What WaitForMultipleObjects returns when the wait failed.
constexpr int kWaitFailed = -1;

class PosixSharedBlock final : public SharedBlock {
 public:
  explicit PosixSharedBlock(std::unique_ptr<SharedMapping> mapping)
      : mapping_(std::move(mapping)) {}
  uint8_t* data() override { return static_cast<uint8_t*>(mapping_->address()); }

 private:
  std::unique_ptr<SharedMapping> mapping_;
};

// The core a wait on both events sleeps on: every Set of either wakes it.
EventCore* ChannelFor(WaitableEvent& first, WaitableEvent& second, EventCore& ownCore) {
  // When both events are named, the first event's hub is the channel.
  if (first.named() && second.named()) return static_cast<SharedEvent&>(first).hub();
  if (first.named()) return &first.core();
  if (second.named()) return &second.core();
  // When neither event is named, a fresh unset manual-reset core made here is the channel;
  // WaitForEither destroys it afterwards.
  return InitEventCore(ownCore, false, true, false) ? &ownCore : nullptr;
}

int WaitOnChannel(WaitableEvent& first, WaitableEvent& second, EventCore& channel,
                  const Deadline& deadline) {
  if (!LockCore(channel)) return kWaitFailed;
  int result = kWaitFailed;
  for (;;) {
    // The first event is checked first, so when both are set the result is 0.
    if (first.Take(channel)) {
      result = 0;
      break;
    }
    if (second.Take(channel)) {
      result = 1;
      break;
    }
    // Every wake re-checks both events. ETIMEDOUT gives kWaitTimeout; any other error leaves
    // kWaitFailed.
    int waited = WaitLocked(channel, deadline);
    if (waited == ETIMEDOUT) result = kWaitTimeout;
    if (waited != 0) break;
  }
  UnlockCore(channel);
  return result;
}

}  // namespace

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  return LocalEvent::Create(manualReset, initiallySet);
}

std::unique_ptr<Event> OpenNamedEvent(const char* name, bool manualReset, bool initiallySet,
                                      bool create) {
  return SharedEvent::Open(name, manualReset, initiallySet, create);
}

std::unique_ptr<SharedBlock> OpenSharedBlock(const char* name, uint32_t size, bool create) {
  std::string objectName = SharedObjectName(name);
  auto mapping = create ? CreateOrOpenSharedObject(objectName, size, [](void*) { return true; })
                        : OpenSharedObject(objectName, size);
  if (!mapping) return nullptr;
  return std::make_unique<PosixSharedBlock>(std::move(mapping));
}

int WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  // Only events of the WaitableEvent kind can join this wait; any other kind fails at once.
  auto* one = dynamic_cast<WaitableEvent*>(&first);
  auto* other = dynamic_cast<WaitableEvent*>(&second);
  if (!one || !other) return kWaitFailed;
  Deadline deadline = DeadlineAfter(timeoutMs);
  EventCore ownCore{};
  EventCore* channel = ChannelFor(*one, *other, ownCore);
  if (!channel) return kWaitFailed;

  WatchLink oneLink{channel};
  WatchLink otherLink{channel};
  // Both watches are in place before the first Take, so a Set that comes after the check still
  // wakes the channel.
  one->Watch(oneLink);
  other->Watch(otherLink);
  int result = WaitOnChannel(*one, *other, *channel, deadline);
  other->Unwatch(otherLink);
  one->Unwatch(oneLink);
  // Only a core made here is destroyed; a named event's own core stays alive.
  if (channel == &ownCore) DestroyEventCore(ownCore);
  return result;
}

}  // namespace platform
