#include "platform/events.h"

#include <windows.h>

#include "win32_event.h"

namespace platform {

std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet) {
  HANDLE handle = CreateEventA(nullptr, manualReset, initiallySet, nullptr);
  return handle ? std::make_unique<Win32Event>(handle) : nullptr;
}

int WaitForEither(Event& first, Event& second, uint32_t timeoutMs) {
  auto* one = dynamic_cast<Win32Event*>(&first);
  auto* other = dynamic_cast<Win32Event*>(&second);
  if (!one || !other) return static_cast<int>(WAIT_FAILED);
  HANDLE handles[] = {one->handle(), other->handle()};
  DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0) return 0;
  if (result == WAIT_OBJECT_0 + 1) return 1;
  if (result == WAIT_TIMEOUT) return kWaitTimeout;
  return static_cast<int>(result);
}

}  // namespace platform
