#pragma once

#include "platform/clock.h"

namespace platform {

// A clock that moves only when the test moves it; local time is UTC.
class FakeClock final : public Clock {
 public:
  int64_t now = 0;
  uint32_t tick = 0;

  void Advance(int64_t milliseconds) {
    tick += static_cast<uint32_t>(milliseconds);
    elapsedMs_ += milliseconds;
    now += elapsedMs_ / 1000;
    elapsedMs_ %= 1000;
  }

  int64_t Now() override { return now; }
  uint32_t TickCount() override { return tick; }
  LocalTime ToLocalTime(int64_t calendarTime) override;

 private:
  int64_t elapsedMs_ = 0;
};

// Calendar time of a UTC date and time, for setting the fake clock.
int64_t UtcTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace platform
