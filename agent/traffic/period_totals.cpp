#include "period_totals.h"

namespace {

constexpr int64_t kHourSeconds = 3600;

}  // namespace

TrafficPair PeriodTotal(const TrafficStore& store, Period period, int64_t now, int back) {
  switch (period) {
    case Period::kHour:
      return store.HourRecord(store.HourKey(now - back * kHourSeconds));
    case Period::kDay:
      return store.DaySum(store.DayKey(now, back));
    case Period::kWeek:
      return store.WeekSum(now, back);
    case Period::kMonth:
      return store.MonthSum(now, back);
  }
  return {};
}

PeriodColumns PeriodTotals(const TrafficStore& store, Period period, int64_t now) {
  PeriodColumns columns;
  for (int back = 0; back < kPeriodColumns; ++back)
    columns[back] = PeriodTotal(store, period, now, back);
  return columns;
}
