#include "io_watchdog.h"

#include <utility>

namespace platform::win32 {
namespace {

// Once expired, the timer cancels again at this period: a cancel that came
// before the I/O had begun would otherwise be lost.
constexpr DWORD kRetryPeriodMs = 50;

}  // namespace

std::unique_ptr<IoWatchdog> IoWatchdog::Create() {
  std::unique_ptr<IoWatchdog> watchdog(new IoWatchdog);
  watchdog->timer_ = CreateThreadpoolTimer(&IoWatchdog::Expire, watchdog.get(), nullptr);
  return watchdog->timer_ ? std::move(watchdog) : nullptr;
}

IoWatchdog::~IoWatchdog() {
  if (!timer_) return;
  SetThreadpoolTimer(timer_, nullptr, 0, 0);
  WaitForThreadpoolTimerCallbacks(timer_, TRUE);
  CloseThreadpoolTimer(timer_);
}

bool IoWatchdog::Start(uint32_t timeoutMs) {
  // CancelSynchronousIo needs a real handle with this right, not the pseudo handle.
  HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  if (!thread) return false;
  AcquireSRWLockExclusive(&lock_);
  watched_ = thread;
  expired_ = false;
  ReleaseSRWLockExclusive(&lock_);
  ULARGE_INTEGER due;
  due.QuadPart = static_cast<ULONGLONG>(-10000LL * timeoutMs);  // relative, in 100 ns
  FILETIME dueTime{due.LowPart, due.HighPart};
  SetThreadpoolTimer(timer_, &dueTime, kRetryPeriodMs, 0);
  return true;
}

bool IoWatchdog::Stop() {
  // Once watched_ is cleared under the lock no cancel can reach this thread's later I/O.
  AcquireSRWLockExclusive(&lock_);
  HANDLE thread = watched_;
  watched_ = nullptr;
  bool expired = expired_;
  ReleaseSRWLockExclusive(&lock_);
  // A callback already queued must not find the next Start's thread.
  SetThreadpoolTimer(timer_, nullptr, 0, 0);
  WaitForThreadpoolTimerCallbacks(timer_, TRUE);
  if (thread) CloseHandle(thread);
  return expired;
}

void CALLBACK IoWatchdog::Expire(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
  IoWatchdog* self = static_cast<IoWatchdog*>(context);
  AcquireSRWLockExclusive(&self->lock_);
  if (self->watched_) {
    self->expired_ = true;
    CancelSynchronousIo(self->watched_);
  }
  ReleaseSRWLockExclusive(&self->lock_);
}

}  // namespace platform::win32
