#include "hour_totals.h"

namespace {

constexpr int64_t kHourRecordsKept = 86400;  // seconds: the same hour a day before stays

}  // namespace

// The hour of now continues from its stored totals, zero when it has none.
void HourTotals::Start(int64_t now, TrafficPair current) {
  hour_ = store_.clock->ToLocalTime(now).hour;
  hourKey_ = FormatHourKey(store_, now);
  dayKey_ = FormatDayKey(store_, now);
  baseline_ = current - ReadHourRecord(store_, kHourSection, hourKey_);
  written_.reset();
}

void HourTotals::Write(TrafficPair current) {
  TrafficPair totals = current - baseline_;
  // An idle server leaves the files alone.
  if (written_ == totals) return;
  written_ = totals;
  WriteHourRecord(store_, kHourSection, hourKey_, totals);
  WriteDaySlot(store_, kDaySection, dayKey_, hour_, totals);
}

void HourTotals::Update(int64_t now, TrafficPair current, bool first) {
  if (first) {
    Start(now, current);
  } else if (FormatHourKey(store_, now) != hourKey_) {
    Write(current);
    Start(now, current);
    PruneHourRecords(store_, kHourSection, FormatHourKey(store_, now - kHourRecordsKept));
  }
  Write(current);
}
