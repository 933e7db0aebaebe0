#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fake_clock.h"

namespace platform {

// From the instant at on, local time is UTC plus offset seconds.
struct OffsetChange {
  int64_t at;
  int64_t offset;
};

// A clock that moves only when the test moves it, like FakeClock, whose local
// time is UTC plus an offset that changes at set instants (daylight saving).
class FakeZoneClock final : public Clock {
 public:
  // firstOffset holds before the first change; changes in time order.
  FakeZoneClock(int64_t firstOffset, std::vector<OffsetChange> changes)
      : firstOffset_(firstOffset), changes_(std::move(changes)) {}

  FakeClock utc;  // the time; set and move it there

  void Advance(int64_t milliseconds) { utc.Advance(milliseconds); }
  int64_t OffsetAt(int64_t calendarTime) const;

  int64_t Now() override { return utc.Now(); }
  uint32_t TickCount() override { return utc.TickCount(); }
  LocalTime ToLocalTime(int64_t calendarTime) override;

 private:
  int64_t firstOffset_;
  std::vector<OffsetChange> changes_;
};

// Central European rules in 2026: UTC+1, UTC+2 from 29 March 01:00 UTC, UTC+1
// again from 25 October 01:00 UTC.
std::vector<OffsetChange> CentralEurope2026();

}  // namespace platform
