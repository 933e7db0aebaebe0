/*
 * Implements a set/reset event on a robust mutex and a monotonic condition variable, in memory
 * that other processes may share. InitEventCore fills the fields and publishes the magic last with
 * release order, and IsEventCore reads it with acquire before use. Callers lock with LockCore,
 * then TakeLocked, SetLocked or WaitLocked in a loop, then UnlockCore. An EOWNERDEAD result on
 * lock or wait is made consistent, so a dead holder blocks nobody.
 */
#include "event_core.h"

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr uint32_t kEventCoreMagic = 0x31564551;  // "QEV1"
constexpr uint32_t kInfinite = 0xFFFFFFFF;

bool InitMutex(pthread_mutex_t& mutex, int sharing) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attributes, sharing) == 0 &&
            pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(&mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

bool InitCondition(pthread_cond_t& condition, int sharing) {
  pthread_condattr_t attributes;
  if (pthread_condattr_init(&attributes) != 0) return false;
  // The monotonic clock must match DeadlineAfter, which reads CLOCK_MONOTONIC for
  // pthread_cond_timedwait.
  bool ok = pthread_condattr_setpshared(&attributes, sharing) == 0 &&
            pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
            pthread_cond_init(&condition, &attributes) == 0;
  pthread_condattr_destroy(&attributes);
  return ok;
}

// Broadcast, never signal: a signal can go to a waiter that was killed mid-wait and be lost.
void WakeAllLocked(EventCore& core) { pthread_cond_broadcast(&core.changed); }

}  // namespace

Deadline DeadlineAfter(uint32_t timeoutMs) {
  // The value 0xFFFFFFFF means wait forever; `at` is still filled in but is never used then.
  Deadline deadline{timeoutMs == kInfinite, {}};
  clock_gettime(CLOCK_MONOTONIC, &deadline.at);
  deadline.at.tv_sec += timeoutMs / 1000;
  deadline.at.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
  // A single carry is enough because both parts are below one second. Example: 1500 ms at 0.7 s
  // past a second adds 1 s plus 1.2e9 ns, which becomes 2 s plus 0.2e9 ns.
  if (deadline.at.tv_nsec >= 1000000000) {
    deadline.at.tv_sec += 1;
    deadline.at.tv_nsec -= 1000000000;
  }
  return deadline;
}

bool InitEventCore(EventCore& core, bool shared, bool manualReset, bool initiallySet) {
  int sharing = shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE;
  core.set = initiallySet;
  core.manualReset = manualReset;
  core.watchers = 0;
  if (!InitMutex(core.mutex, sharing)) return false;
  // The mutex is already initialised, so it is destroyed before the failure is reported.
  if (!InitCondition(core.changed, sharing)) {
    pthread_mutex_destroy(&core.mutex);
    return false;
  }
  // Stored after every other field, so a process that sees the magic also sees an initialised
  // core.
  std::atomic_ref<uint32_t>(core.magic).store(kEventCoreMagic, std::memory_order_release);
  return true;
}

void DestroyEventCore(EventCore& core) {
  pthread_cond_destroy(&core.changed);
  pthread_mutex_destroy(&core.mutex);
}

bool IsEventCore(EventCore& core) {
  return std::atomic_ref<uint32_t>(core.magic).load(std::memory_order_acquire) == kEventCoreMagic;
}

bool LockCore(EventCore& core) {
  int result = pthread_mutex_lock(&core.mutex);
  // The state is single words, whole whenever a holder dies.
  if (result == EOWNERDEAD) result = pthread_mutex_consistent(&core.mutex);
  return result == 0;
}

void UnlockCore(EventCore& core) { pthread_mutex_unlock(&core.mutex); }

bool TakeLocked(EventCore& core) {
  if (!core.set) return false;
  // An auto-reset event is consumed by the single waiter that takes it.
  if (!core.manualReset) core.set = 0;
  return true;
}

void SetLocked(EventCore& core) {
  core.set = 1;
  WakeAllLocked(core);
}

int WaitLocked(EventCore& core, const Deadline& deadline) {
  int result = deadline.forever ? pthread_cond_wait(&core.changed, &core.mutex)
                                : pthread_cond_timedwait(&core.changed, &core.mutex, &deadline.at);
  // A timed wait can also reacquire a mutex whose holder died; it is repaired here just as in
  // LockCore.
  if (result == EOWNERDEAD) result = pthread_mutex_consistent(&core.mutex);
  return result;
}

// Wakes the waiters without changing `set`, so each one re-checks its own condition.
void WakeCore(EventCore& core) {
  if (!LockCore(core)) return;
  WakeAllLocked(core);
  UnlockCore(core);
}

}  // namespace platform
