#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/event_log.h"
#include "common/traffic_pair.h"
#include "platform/clock.h"
#include "platform/profile_files.h"

inline constexpr int kDayValueCount = 48;

using DayValues = std::array<int64_t, kDayValueCount>;

// The sent and received bytes of the day's hours, added up.
TrafficPair SumOfDay(const DayValues& values);

struct DayRecord {
  std::string dayKey;
  DayValues values;
};

struct HourRecordEntry {
  std::string hourKey;
  TrafficPair traffic;
};

inline constexpr const char* kDayFileName = "RidiZorivoz.log";
inline constexpr const char* kHourFileName = "work.log";

// The hour and day traffic history in two profile files; nothing is kept in
// memory, every operation reads or writes the file afresh. Keys are local
// dates ("YYYY-MM-DD") and hours ("YYYY-MM-DD HH") of the clock's zone.
class TrafficStore {
 public:
  // dayFile and hourFile are the full paths of kDayFileName and kHourFileName;
  // files found damaged are told to the log.
  TrafficStore(platform::ProfileFiles& files, platform::Clock& clock, std::string dayFile,
               std::string hourFile, EventLog& log);

  // The key of a calendar time's local date, or of the date daysBack days
  // before it, and of its local hour.
  std::string DayKey(int64_t calendarTime, int daysBack = 0) const;
  std::string HourKey(int64_t calendarTime) const;

  // The hour's sent and received bytes; zeros when it has no record.
  TrafficPair HourRecord(const std::string& hourKey) const;

  // The day record's integers up to the first that cannot be read; the rest 0.
  DayValues DayValuesOf(const std::string& dayKey) const;
  // The same, none when the day has no record.
  std::optional<DayValues> FindDayValues(const std::string& dayKey) const;

  TrafficPair DaySum(const std::string& dayKey) const;

  // Every record of the day file and of the hour file in file order, each
  // read as FindDayValues and HourRecord read one.
  std::vector<DayRecord> DayRecords() const;
  std::vector<HourRecordEntry> HourRecords() const;
  // The local month that holds the time, or the month monthsBack months before it.
  TrafficPair MonthSum(int64_t calendarTime, int monthsBack = 0) const;
  // Sunday to Saturday of the local week that holds the time, or of the week
  // weeksBack weeks before it.
  TrafficPair WeekSum(int64_t calendarTime, int weeksBack = 0) const;

  void WriteHour(const std::string& hourKey, TrafficPair traffic) const;
  // Stores slots 0 to hourSlot, the given one replaced; later slots are dropped.
  void WriteDaySlot(const std::string& dayKey, int hourSlot, TrafficPair traffic) const;

  // Deletes the hour records whose "key=value" text sorts before the bound key.
  void PruneHours(const std::string& boundKey) const;

  const std::string& dayFile() const { return dayFile_; }
  const std::string& hourFile() const { return hourFile_; }

 private:
  static constexpr const char* kDaySection = "RidiZorivoz_day";
  static constexpr const char* kHourSection = "RidiZorivoz_hour";

  // The record's value; empty when it has none, or one too long to be ours.
  std::string RecordText(const char* section, const std::string& key,
                         const std::string& file) const;
  // No value deletes the record. The write's result is ignored, as the
  // Windows agent ignores it.
  void WriteRecord(const char* section, const std::string& key,
                   std::optional<std::string_view> value, const std::string& file) const;

  platform::ProfileFiles& files_;
  platform::Clock& clock_;
  const std::string dayFile_;
  const std::string hourFile_;
  EventLog& log_;
};
