#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace platform::win32 {

// Ends a thread's synchronous I/O that outlasts its time, so a call blocked
// on a peer that stopped reading returns (with ERROR_OPERATION_ABORTED).
class IoWatchdog {
 public:
  // Null when no timer can be had.
  static std::unique_ptr<IoWatchdog> Create();
  ~IoWatchdog();
  IoWatchdog(const IoWatchdog&) = delete;
  IoWatchdog& operator=(const IoWatchdog&) = delete;

  // Watches the calling thread's I/O from now on; false when it cannot.
  bool Start(uint32_t timeoutMs);
  // Ends the watch; true when the time ran out and the I/O was cancelled.
  bool Stop();

 private:
  IoWatchdog() = default;
  static void CALLBACK Expire(PTP_CALLBACK_INSTANCE instance, void* context, PTP_TIMER timer);

  PTP_TIMER timer_ = nullptr;
  SRWLOCK lock_ = SRWLOCK_INIT;
  HANDLE watched_ = nullptr;  // guarded by lock_
  bool expired_ = false;      // guarded by lock_
};

}  // namespace platform::win32
