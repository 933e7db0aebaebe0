/*
 * Converts calendar seconds to a UTC date and time for the fake clock, and back, with the
 * civil-date helpers doing the day part.
 */
#include "fake_clock.h"

#include "common/civil_date.h"

namespace platform {

LocalTime FakeClock::ToLocalTime(int64_t calendarTime) {
  // Floor division keeps negative times on the previous day: -1 gives days -1 and seconds 86399,
  // which is 23:59:59.
  int64_t days = calendarTime >= 0 ? calendarTime / 86400 : (calendarTime - 86399) / 86400;
  int64_t seconds = calendarTime - days * 86400;
  LocalTime local;
  CivilDate date = CivilFromDays(days);
  local.year = date.year;
  local.month = date.month;
  local.day = date.day;
  local.hour = static_cast<int>(seconds / 3600);
  local.minute = static_cast<int>(seconds / 60 % 60);
  local.second = static_cast<int>(seconds % 60);
  // days % 7 lies in -6..6, so adding 11 keeps it positive before the last modulo; day 0 gives 4
  // with Sunday as 0, and day -1 gives 3.
  local.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return local;
}

int64_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace platform
