#pragma once

#include <vector>

#include "agent/metrics/svg_bar_chart.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"

inline constexpr int kChartHours = 48;
inline constexpr int kChartDays = 31;
inline constexpr int kChartMonths = 13;

// The charts' periods of the local calendar, oldest first, up to the ones
// that hold now.
struct TrafficHistory {
  std::vector<ChartBar> hours;   // "YYYY-MM-DD HH:00", from the days' hourly pairs
  std::vector<ChartBar> days;    // "YYYY-MM-DD"
  std::vector<ChartBar> months;  // "YYYY-MM", TrafficStore::MonthSum's
};

// At now, whose local time is local. A lookup of each day the charts show,
// whatever the length of the history.
TrafficHistory ReadTrafficHistory(const TrafficStore& store, int64_t now,
                                  const platform::LocalTime& local);
