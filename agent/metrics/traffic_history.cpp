#include "traffic_history.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "agent/metrics/date_range.h"
#include "common/civil_date.h"

namespace {

// The days' records, each looked up once: the charts' days overlap.
class DayIndex {
 public:
  explicit DayIndex(const TrafficStore& store) : store_(store) {}

  // None when the day has no record.
  const std::optional<DayValues>& Find(const std::string& key) {
    auto found = days_.find(key);
    if (found == days_.end()) found = days_.emplace(key, store_.FindDayValues(key)).first;
    return found->second;
  }

 private:
  const TrafficStore& store_;
  std::map<std::string, std::optional<DayValues>> days_;
};

std::string Text(const char* format, int a, int b = 0, int c = 0) {
  char text[32];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

std::vector<ChartBar> Hours(DayIndex& index, int64_t today, int hour) {
  std::vector<ChartBar> bars;
  int64_t day = today - 2;
  int slot = hour + 1;  // the first of the 48: the hour after this one, two days back
  for (int k = 0; k < kChartHours; ++k, ++slot) {
    if (slot == 24) slot = 0, ++day;
    std::string date = DateText(day);
    const std::optional<DayValues>& values = index.Find(date);
    TrafficPair traffic =
        values ? TrafficPair{(*values)[2 * slot], (*values)[2 * slot + 1]} : TrafficPair{};
    std::string tick = slot == 0 ? date.substr(5) : slot % 6 == 0 ? Text("%02d:00", slot) : "";
    bars.push_back({date + Text(" %02d:00", slot), tick, traffic});
  }
  return bars;
}

std::vector<ChartBar> Days(DayIndex& index, int64_t today) {
  std::vector<ChartBar> bars;
  for (int back = kChartDays - 1; back >= 0; --back) {
    std::string date = DateText(today - back);
    const std::optional<DayValues>& values = index.Find(date);
    bars.push_back(
        {date, back % 5 == 0 ? date.substr(5) : "", values ? SumOfDay(*values) : TrafficPair{}});
  }
  return bars;
}

std::vector<ChartBar> Months(const TrafficStore& store, int64_t now,
                             const platform::LocalTime& local) {
  std::vector<ChartBar> bars;
  int months = local.year * 12 + local.month - 1 - (kChartMonths - 1);
  for (int back = kChartMonths - 1; back >= 0; --back, ++months) {
    std::string name = Text("%04d-%02d", months / 12, months % 12 + 1);
    bars.push_back({name, name, store.MonthSum(now, back)});
  }
  return bars;
}

}  // namespace

TrafficHistory ReadTrafficHistory(const TrafficStore& store, int64_t now,
                                  const platform::LocalTime& local) {
  DayIndex index(store);
  int64_t today = DaysFromCivil(local.year, local.month, local.day);
  return {Hours(index, today, local.hour), Days(index, today), Months(store, now, local)};
}
