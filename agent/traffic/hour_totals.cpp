#include "hour_totals.h"

namespace {

constexpr int64_t kHourRecordsKept = 86400;  // seconds: the same hour a day before stays

}  // namespace

// The hour of now continues from its stored totals, zero when it has none.
void HourTotals::Start(int64_t now, TrafficPair current) {
  hour_ = clock_.ToLocalTime(now).hour;
  hourKey_ = store_.HourKey(now);
  dayKey_ = store_.DayKey(now);
  baseline_ = current - store_.HourRecord(hourKey_);
  written_.reset();
}

void HourTotals::Write(TrafficPair current) {
  TrafficPair totals = current - baseline_;
  // An idle server leaves the files alone.
  if (written_ == totals) return;
  written_ = totals;
  store_.WriteHour(hourKey_, totals);
  store_.WriteDaySlot(dayKey_, hour_, totals);
}

void HourTotals::Update(int64_t now, TrafficPair current, bool first) {
  if (first) {
    Start(now, current);
  } else if (store_.HourKey(now) != hourKey_) {
    Write(current);
    Start(now, current);
    store_.PruneHours(store_.HourKey(now - kHourRecordsKept));
  }
  Write(current);
}
