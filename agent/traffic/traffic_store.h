#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/log/activity_log.h"
#include "common/traffic_pair.h"
#include "platform/clock.h"
#include "platform/profile_files.h"

// The hour and day traffic history in two profile files; nothing is kept in
// memory, every operation reads or writes the file afresh.

inline constexpr const char* kDaySection = "RidiZorivoz_day";
inline constexpr const char* kHourSection = "RidiZorivoz_hour";
inline constexpr int kDayValueCount = 48;

using DayValues = std::array<int64_t, kDayValueCount>;

inline constexpr const char* kDayFileName = "RidiZorivoz.log";
inline constexpr const char* kHourFileName = "work.log";

struct TrafficStore {
  platform::ProfileFiles* files;
  platform::Clock* clock;  // local time of calendar times
  std::string dayFile;     // full path of kDayFileName
  std::string hourFile;    // full path of kHourFileName
  ActivityLog* log;        // where files found damaged are told
};

// "YYYY-MM-DD" of a calendar time's local date, or of the date daysBack days
// before it, and "YYYY-MM-DD HH" of its local hour.
std::string FormatDayKey(const TrafficStore& store, int64_t calendarTime, int daysBack = 0);
std::string FormatHourKey(const TrafficStore& store, int64_t calendarTime);

// The day record's integers up to the first that cannot be read; the rest 0.
DayValues ReadDayValues(const TrafficStore& store, const char* section, const std::string& dayKey);

// The same, none when the day has no record.
std::optional<DayValues> FindDayValues(const TrafficStore& store, const char* section,
                                       const std::string& dayKey);

TrafficPair SumDay(const TrafficStore& store, const char* section, const std::string& dayKey);
TrafficPair SumMonth(const TrafficStore& store, int year, int month);
// Sunday to Saturday of the local week that holds the time, or of the week
// weeksBack weeks before it.
TrafficPair SumWeek(const TrafficStore& store, int64_t calendarTime, int weeksBack = 0);

// Stores slots 0 to hourSlot, the given one replaced; later slots are dropped.
void WriteDaySlot(const TrafficStore& store, const char* section, const std::string& dayKey,
                  int hourSlot, TrafficPair traffic);

TrafficPair ReadHourRecord(const TrafficStore& store, const char* section,
                           const std::string& hourKey);
void WriteHourRecord(const TrafficStore& store, const char* section, const std::string& hourKey,
                     TrafficPair traffic);

// Deletes the records whose "key=value" text sorts before the bound key.
void PruneHourRecords(const TrafficStore& store, const char* section, const std::string& boundKey);
