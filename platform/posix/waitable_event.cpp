/*
 * Reset, Wait and Take each lock the event's core around TakeLocked or WaitLocked, and do nothing
 * or return false when LockCore fails.
 */
#include "waitable_event.h"

namespace platform {

void WaitableEvent::Reset() {
  if (!LockCore(core_)) return;
  core_.set = 0;
  UnlockCore(core_);
}

bool WaitableEvent::Wait(uint32_t timeoutMs) {
  Deadline deadline = DeadlineAfter(timeoutMs);
  if (!LockCore(core_)) return false;
  bool taken = TakeLocked(core_);
  while (!taken && WaitLocked(core_, deadline) == 0) taken = TakeLocked(core_);
  UnlockCore(core_);
  return taken;
}

bool WaitableEvent::Take(EventCore& held) {
  // The caller already holds this core, so it is taken without locking it again.
  if (&held == &core_) return TakeLocked(core_);
  if (!LockCore(core_)) return false;
  bool taken = TakeLocked(core_);
  UnlockCore(core_);
  return taken;
}

}  // namespace platform
