#pragma once

#include <chrono>
#include <memory>

namespace platform {

// A wait without a time limit.
inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// How a wait for either of two things ended.
enum class Waited { kFirst, kSecond, kTimedOut, kFailed };

// An event as Windows has them: auto-reset (a wait takes the signal) or
// manual-reset (stays set until reset).
class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Waits up to the time-out (kForever: no limit); true when the event was set (an
  // auto-reset event is then reset). A time-out of 0 only tests.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
};

// Unnamed event of this process.
std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet);

// Waits until either event is set; the first wins when both are, and only
// its signal is taken.
Waited WaitForEither(Event& first, Event& second, std::chrono::milliseconds timeout);

}  // namespace platform
