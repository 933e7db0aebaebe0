#pragma once

#include <windows.h>

#include "platform/events.h"

namespace platform {

// An event on a handle of its own, closed with it.
class Win32Event final : public Event {
 public:
  explicit Win32Event(HANDLE handle) : handle_(handle) {}
  ~Win32Event() override { CloseHandle(handle_); }
  Win32Event(const Win32Event&) = delete;
  Win32Event& operator=(const Win32Event&) = delete;

  void Set() override { SetEvent(handle_); }
  void Reset() override { ResetEvent(handle_); }
  bool Wait(uint32_t timeoutMs) override {
    return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
  }
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace platform
