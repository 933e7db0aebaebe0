/*
 * Shifts calendar time by a zone offset taken from a table of changes, then formats the result
 * with FakeClock's UTC conversion.
 */
#include "fake_zone_clock.h"

namespace platform {

int64_t FakeZoneClock::OffsetAt(int64_t calendarTime) const {
  int64_t offset = firstOffset_;
  // The last change in list order whose time has come applies, so the list is expected in time
  // order.
  for (const OffsetChange& change : changes_)
    if (calendarTime >= change.at) offset = change.offset;
  return offset;
}

LocalTime FakeZoneClock::ToLocalTime(int64_t calendarTime) {
  FakeClock shifted;
  return shifted.ToLocalTime(calendarTime + OffsetAt(calendarTime));
}

std::vector<OffsetChange> CentralEurope2026() {
  return {{UtcTime(2026, 3, 29, 1, 0, 0), 7200}, {UtcTime(2026, 10, 25, 1, 0, 0), 3600}};
}

}  // namespace platform
