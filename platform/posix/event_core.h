#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

namespace platform {

// An event's state where all its users reach it: private memory for a local event, a
// shared-memory object for a named one.
struct EventCore {
  uint32_t magic;  // kEventCoreMagic, written last
  uint32_t set;
  uint32_t manualReset;
  // Waits on the wait hub that this event's Set must wake.
  uint32_t watchers;
  pthread_mutex_t mutex;   // robust: a holder that died blocks no one
  pthread_cond_t changed;  // on CLOCK_MONOTONIC
};

// When a wait gives up; `forever` for the Windows INFINITE time-out.
struct Deadline {
  bool forever;
  timespec at;
};

Deadline DeadlineAfter(uint32_t timeoutMs);

bool InitEventCore(EventCore& core, bool shared, bool manualReset, bool initiallySet);
void DestroyEventCore(EventCore& core);
// True when the core was made by InitEventCore, which may have run in another process.
bool IsEventCore(EventCore& core);

bool LockCore(EventCore& core);
void UnlockCore(EventCore& core);

// With the core locked: whether it was set (an auto-reset one is then reset).
bool TakeLocked(EventCore& core);
void SetLocked(EventCore& core);
// With the core locked: 0 once woken (perhaps for nothing), ETIMEDOUT or another error.
int WaitLocked(EventCore& core, const Deadline& deadline);

// Wakes every wait on the core, so each checks again what it waits for.
void WakeCore(EventCore& core);

}  // namespace platform
