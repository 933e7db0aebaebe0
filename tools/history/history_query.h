#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "agent/traffic/traffic_store.h"
#include "history_table.h"

// The tables of past traffic, from the day and hour files as read once.
// Dates are local dates as days since 1970-01-01, both ends included.
class HistoryQuery {
 public:
  explicit HistoryQuery(const TrafficStore& store);
  // Day records without the hour file's, as the agent's pages give them.
  explicit HistoryQuery(std::map<int64_t, DayValues> days) : days_(std::move(days)) {}

  HistoryTable Days(int64_t first, int64_t last) const;
  HistoryTable Months(int64_t first, int64_t last) const;
  HistoryTable Years(int64_t first, int64_t last) const;
  // The largest days by total, largest first; the earlier of equal ones first.
  HistoryTable Top(int64_t first, int64_t last, size_t count) const;
  // The hours of the last day the hour file holds (or else the day file):
  // each hour's record from the hour file where it has one, else its slot of
  // the day record, up to the last hour either holds.
  HistoryTable Hours() const;

  // The first and last date with a record; none when there is none.
  std::optional<int64_t> FirstDay() const;
  std::optional<int64_t> LastDay() const;

 private:
  // Rows of the days in range with a record, grouped by the first
  // labelLength characters of their date.
  HistoryTable Grouped(const char* view, const char* column, size_t labelLength, int64_t first,
                       int64_t last) const;

  std::map<int64_t, DayValues> days_;
  // Hour records by date, then hour.
  std::map<int64_t, std::map<int, TrafficPair>> hours_;
};
