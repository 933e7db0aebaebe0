#include "period_totals.h"

namespace {

constexpr int64_t kHourSeconds = 3600;

}  // namespace

TrafficPair PeriodTotal(const TrafficStore& store, Period period, int64_t now, int back) {
  switch (period) {
    case Period::kHour:
      return ReadHourRecord(store, kHourSection, FormatHourKey(store, now - back * kHourSeconds));
    case Period::kDay:
      return SumDay(store, kDaySection, FormatDayKey(store, now, back));
    case Period::kWeek:
      return SumWeek(store, now, back);
    case Period::kMonth: {
      platform::LocalTime local = store.clock->ToLocalTime(now);
      int months = local.year * 12 + local.month - 1 - back;
      return SumMonth(store, months / 12, months % 12 + 1);
    }
  }
  return {};
}

PeriodColumns PeriodTotals(const TrafficStore& store, Period period, int64_t now) {
  PeriodColumns columns;
  for (int back = 0; back < kPeriodColumns; ++back)
    columns[back] = PeriodTotal(store, period, now, back);
  return columns;
}
