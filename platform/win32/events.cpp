#include "platform/events.h"

#include <windows.h>

#include "win32_event.h"

namespace platform {

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  HANDLE handle = CreateEventA(nullptr, manualReset, initiallySet, nullptr);
  return handle ? std::make_unique<Win32Event>(handle) : nullptr;
}

Waited WaitForEither(Event& first, Event& second, std::chrono::milliseconds timeout) {
  auto* one = dynamic_cast<Win32Event*>(&first);
  auto* other = dynamic_cast<Win32Event*>(&second);
  if (!one || !other) return Waited::kFailed;
  HANDLE handles[] = {one->handle(), other->handle()};
  DWORD result = WaitForMultipleObjects(2, handles, FALSE, WaitTime(timeout));
  if (result == WAIT_OBJECT_0) return Waited::kFirst;
  if (result == WAIT_OBJECT_0 + 1) return Waited::kSecond;
  if (result == WAIT_TIMEOUT) return Waited::kTimedOut;
  return Waited::kFailed;
}

}  // namespace platform
