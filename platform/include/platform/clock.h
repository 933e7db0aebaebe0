#pragma once

#include <cstdint>
#include <memory>

namespace platform {

struct LocalTime {
  int year = 0;   // full year
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;   // 0 to 23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 Sunday to 6 Saturday
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar time in whole seconds.
  virtual int64_t Now() = 0;
  // Milliseconds since an arbitrary start; wraps at 2^32.
  virtual uint32_t TickCount() = 0;
  // Safe to call from several threads at once.
  virtual LocalTime ToLocalTime(int64_t calendarTime) = 0;
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<Clock> CreateSystemClock();

}  // namespace platform
