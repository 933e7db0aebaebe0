/*
 * Keeps a named event's core in its own shared-memory object, opened or made by name and checked
 * to hold an event core. Set signals the core and, only while its watcher count is nonzero, wakes
 * the lazily opened wait hub; Watch and Unwatch move that count.
 */
#include "shared_event.h"

namespace platform {
namespace {

EventCore& CoreAt(const SharedMapping& mapping) {
  return *static_cast<EventCore*>(mapping.address());
}

std::unique_ptr<SharedMapping> OpenCore(const std::string& objectName, bool manualReset,
                                        bool initiallySet, bool create) {
  auto prepare = [&](void* address) {
    // The core is prepared before the object is linked under its name, so no opener finds it half
    // made.
    return InitEventCore(*static_cast<EventCore*>(address), true, manualReset, initiallySet);
  };
  auto mapping = create ? CreateOrOpenSharedObject(objectName, sizeof(EventCore), prepare)
                        : OpenSharedObject(objectName, sizeof(EventCore));
  // Some other kind of object may hold the name.
  if (mapping && !IsEventCore(CoreAt(*mapping))) mapping.reset();
  return mapping;
}

}  // namespace

SharedEvent::SharedEvent(std::unique_ptr<SharedMapping> event)
    : WaitableEvent(CoreAt(*event)),
      event_(std::move(event)),
      hubName_(SharedObjectName(kWaitHubName)) {}

std::unique_ptr<SharedEvent> SharedEvent::Open(const std::string& name, bool manualReset,
                                               bool initiallySet, bool create) {
  auto event = OpenCore(SharedObjectName(name), manualReset, initiallySet, create);
  return event ? std::make_unique<SharedEvent>(std::move(event)) : nullptr;
}

void SharedEvent::Set() {
  if (!LockCore(core())) return;
  SetLocked(core());
  bool watched = core().watchers != 0;
  UnlockCore(core());
  // An unwatched event never opens or wakes the hub.
  if (!watched) return;
  if (EventCore* waits = hub()) WakeCore(*waits);
}

EventCore* SharedEvent::hub() {
  std::lock_guard lock(hubMutex_);
  // A failed open leaves hub_ null, so the next call tries again.
  if (!hub_) hub_ = OpenCore(hubName_, true, false, true);
  return hub_ ? &CoreAt(*hub_) : nullptr;
}

// A process that dies watching leaves its count behind: Set then wakes the hub for nothing.
void SharedEvent::Watch(WatchLink& link) {
  // A link on this event's own core, or a failed lock, leaves the count unchanged.
  if (link.channel == &core() || !LockCore(core())) return;
  ++core().watchers;
  UnlockCore(core());
}

void SharedEvent::Unwatch(WatchLink& link) {
  if (link.channel == &core() || !LockCore(core())) return;
  if (core().watchers > 0) --core().watchers;
  UnlockCore(core());
}

}  // namespace platform
