/*
 * Implements a process-local event. Its state lives in an EventCore that Create sets up. Set also
 * wakes the core of every wait registered through Watch, so a wait on several events can sleep on
 * one channel.
 */
#include "local_event.h"

namespace platform {

LocalEvent::~LocalEvent() {
  if (ready_) DestroyEventCore(state_);
}

std::unique_ptr<LocalEvent> LocalEvent::Create(bool manualReset, bool initiallySet) {
  auto event = std::make_unique<LocalEvent>();
  event->ready_ = InitEventCore(event->state_, false, manualReset, initiallySet);
  // ready_ also tells the destructor whether there is a core to destroy; Create hands back null
  // when it could not be set up.
  return event->ready_ ? std::move(event) : nullptr;
}

void LocalEvent::Set() {
  // If the core cannot be locked, the event stays unset and no watcher is woken.
  if (!LockCore(state_)) return;
  SetLocked(state_);
  UnlockCore(state_);
  // A wait that watches from now on finds the event set when it first looks.
  std::lock_guard lock(watchMutex_);
  for (WatchLink* link = watches_; link; link = link->next) WakeCore(*link->channel);
}

void LocalEvent::Watch(WatchLink& link) {
  std::lock_guard lock(watchMutex_);
  link.next = watches_;
  watches_ = &link;
}

void LocalEvent::Unwatch(WatchLink& link) {
  std::lock_guard lock(watchMutex_);
  for (WatchLink** at = &watches_; *at; at = &(*at)->next)
    if (*at == &link) {
      *at = link.next;
      return;
    }
}

}  // namespace platform
