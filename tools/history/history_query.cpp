/*
 * Loads the store's day and hour records once into ordered maps keyed by days since 1970-01-01,
 * then builds each table by scanning those maps. Days, Months, Years and Top all go through
 * Grouped, which merges days that share a date prefix. Hours combines both maps, letting an
 * hour-file record take the place of that hour's slot in the day record.
 */
#include "history_query.h"

#include <algorithm>
#include <vector>

#include "agent/metrics/date_range.h"
#include "text/ascii.h"

namespace {

// Each day record holds a sent and a received value for each hour, at slots 2h and 2h+1.
constexpr int kHoursInDay = kDayValueCount / 2;

// The hour of a key "YYYY-MM-DD HH"; none for another text.
std::optional<int> HourOf(std::string_view key) {
  // Only a 13-character key with a space at index 10 and two digits after it qualifies. An hour of
  // kHoursInDay or more is rejected, so it can never index past the day record's slots.
  if (key.size() != 13 || key[10] != ' ' || !text::IsDigit(key[11]) || !text::IsDigit(key[12]))
    return std::nullopt;
  int hour = (key[11] - '0') * 10 + (key[12] - '0');
  if (hour >= kHoursInDay) return std::nullopt;
  return hour;
}

std::string HourLabel(int64_t day, int hour) {
  // Pads the hour to two digits, so hour 7 gives "YYYY-MM-DD 07".
  return DateText(day) + (hour < 10 ? " 0" : " ") + std::to_string(hour);
}

}  // namespace

HistoryQuery::HistoryQuery(const TrafficStore& store) {
  // The first record of a date counts, as the profile calls find it.
  for (DayRecord& record : store.DayRecords())
    if (std::optional<int64_t> day = ParseDate(record.dayKey)) days_.emplace(*day, record.values);
  // The date comes from the key's first ten characters. Keys whose date or hour does not parse are
  // skipped, and emplace keeps the first record of a repeated hour.
  for (const HourRecordEntry& record : store.HourRecords()) {
    std::optional<int64_t> day = ParseDate(std::string_view(record.hourKey).substr(0, 10));
    std::optional<int> hour = HourOf(record.hourKey);
    if (day && hour) hours_[*day].emplace(*hour, record.traffic);
  }
}

std::optional<int64_t> HistoryQuery::FirstDay() const {
  if (days_.empty()) return std::nullopt;
  return days_.begin()->first;
}

std::optional<int64_t> HistoryQuery::LastDay() const {
  if (days_.empty()) return std::nullopt;
  return days_.rbegin()->first;
}

HistoryTable HistoryQuery::Grouped(const char* view, const char* column, size_t labelLength,
                                   int64_t first, int64_t last) const {
  HistoryTable table{view, column, DateText(first), DateText(last), {}};
  // days_ is ordered by date and labels are date prefixes, so days that share a label are
  // adjacent. Comparing with the last row is then enough: with labelLength 7, every "YYYY-MM-DD"
  // of one month adds to a single "YYYY-MM" row. Only dates that have a record produce rows.
  for (auto at = days_.lower_bound(first); at != days_.end() && at->first <= last; ++at) {
    std::string label = DateText(at->first).substr(0, labelLength);
    if (table.rows.empty() || table.rows.back().label != label) table.rows.push_back({label, {}});
    table.rows.back().traffic = table.rows.back().traffic + SumOfDay(at->second);
  }
  return table;
}

HistoryTable HistoryQuery::Days(int64_t first, int64_t last) const {
  return Grouped("days", "date", 10, first, last);
}

HistoryTable HistoryQuery::Months(int64_t first, int64_t last) const {
  return Grouped("months", "month", 7, first, last);
}

HistoryTable HistoryQuery::Years(int64_t first, int64_t last) const {
  return Grouped("years", "year", 4, first, last);
}

HistoryTable HistoryQuery::Top(int64_t first, int64_t last, size_t count) const {
  HistoryTable table = Grouped("top", "date", 10, first, last);
  auto total = [](const HistoryRow& row) {
    // Totals wrap on overflow rather than trap, matching the totals that TableText prints.
    return AddWrapping(row.traffic.sent, row.traffic.received);
  };
  std::stable_sort(table.rows.begin(), table.rows.end(),
                   [&](const HistoryRow& a, const HistoryRow& b) { return total(a) > total(b); });
  // A count of 0 leaves no rows.
  if (table.rows.size() > count) table.rows.resize(count);
  return table;
}

HistoryTable HistoryQuery::Hours() const {
  // With no hour records at all, the last day of the day file is used.
  std::optional<int64_t> day = hours_.empty() ? LastDay() : hours_.rbegin()->first;
  if (!day) return {"hours", "hour", "", "", {}};
  HistoryTable table{"hours", "hour", DateText(*day), DateText(*day), {}};
  auto record = days_.find(*day);
  auto recorded = hours_.find(*day);
  int lastHour = -1;
  // This first pass finds the last hour that has a nonzero day slot or any hour record, so
  // trailing empty hours are left out. Hours before it are listed even when they are zero. If
  // there is no such hour, lastHour stays -1 and the table has no rows.
  for (int hour = 0; hour < kHoursInDay; ++hour) {
    bool inDay = record != days_.end() &&
                 (record->second[2 * hour] != 0 || record->second[2 * hour + 1] != 0);
    bool inHours = recorded != hours_.end() && recorded->second.contains(hour);
    if (inDay || inHours) lastHour = hour;
  }
  for (int hour = 0; hour <= lastHour; ++hour) {
    TrafficPair traffic;
    if (record != days_.end()) traffic = {record->second[2 * hour], record->second[2 * hour + 1]};
    if (recorded != hours_.end()) {
      auto found = recorded->second.find(hour);
      if (found != recorded->second.end()) traffic = found->second;
    }
    table.rows.push_back({HourLabel(*day, hour), traffic});
  }
  return table;
}
