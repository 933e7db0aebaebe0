#pragma once

#include <windows.h>

#include <algorithm>

#include "platform/events.h"

namespace platform {

// The time-out as a wait takes it; INFINITE is only for kForever.
inline DWORD WaitTime(std::chrono::milliseconds timeout) {
  if (timeout == kForever) return INFINITE;
  return static_cast<DWORD>(std::clamp<int64_t>(timeout.count(), 0, INFINITE - 1));
}

// An event on a handle of its own, closed with it.
class Win32Event final : public Event {
 public:
  explicit Win32Event(HANDLE handle) : handle_(handle) {}
  ~Win32Event() override { CloseHandle(handle_); }
  Win32Event(const Win32Event&) = delete;
  Win32Event& operator=(const Win32Event&) = delete;

  void Set() override { SetEvent(handle_); }
  void Reset() override { ResetEvent(handle_); }
  bool Wait(std::chrono::milliseconds timeout) override {
    return WaitForSingleObject(handle_, WaitTime(timeout)) == WAIT_OBJECT_0;
  }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace platform
