#pragma once

#include <cstdint>
#include <memory>

namespace platform {

inline constexpr int kWaitTimeout = 258;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// An event as Windows has them: auto-reset (a wait takes the signal) or
// manual-reset (stays set until reset).
class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Waits up to timeoutMs (kWaitForever: no limit); true when the event was set (an
  // auto-reset event is then reset). A time-out of 0 only tests.
  virtual bool Wait(uint32_t timeoutMs) = 0;
};

// Unnamed event of this process.
std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet);

// Waits until either event is set: 0 for the first (which wins when both
// are), 1 for the second, kWaitTimeout, or another value when the wait failed.
int WaitForEither(Event& first, Event& second, uint32_t timeoutMs);

}  // namespace platform
