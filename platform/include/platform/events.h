#pragma once

#include <cstdint>
#include <memory>

namespace platform {

inline constexpr int kWaitTimeout = 258;

// An event as Windows has them: auto-reset (a wait takes the signal) or
// manual-reset (stays set until reset).
class Event {
 public:
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // Waits up to timeoutMs; true when the event was set (an auto-reset event is
  // then reset). A time-out of 0 only tests.
  virtual bool Wait(uint32_t timeoutMs) = 0;
};

// A block of memory that other local programs open by name.
class SharedBlock {
 public:
  virtual ~SharedBlock() = default;
  virtual uint8_t* data() = 0;
};

// Unnamed event of this process.
std::unique_ptr<Event> CreateLocalEvent(bool manualReset, bool initiallySet);

// Named objects that any local account may open. With create, an object that
// exists already is opened and used as found; without, only opened.
std::unique_ptr<Event> OpenNamedEvent(const char* name, bool manualReset, bool initiallySet,
                                      bool create);
std::unique_ptr<SharedBlock> OpenSharedBlock(const char* name, uint32_t size, bool create);

// Waits until either event is set: 0 for the first (which wins when both
// are), 1 for the second, kWaitTimeout, or another value when the wait failed.
int WaitForEither(Event& first, Event& second, uint32_t timeoutMs);

}  // namespace platform
