#pragma once

#include <cstdint>
#include <string_view>

#include "agent/console/console.h"
#include "agent/traffic/period_totals.h"
#include "agent/traffic/traffic_store.h"
#include "common/traffic_pair.h"
#include "platform/file_server.h"

// A session idle longer than this, in seconds, is not an active user.
inline constexpr uint32_t kActiveIdleLimit = 10;

// Whether an open file is a named pipe, which the lists leave out.
bool IsPipePath(std::u16string_view path);

// The text a console sees: the full report and the 10-second line. Figures
// come from the store, the lists from the file server.
class TrafficReport {
 public:
  TrafficReport(Console& console, const TrafficStore& store, platform::FileServer& server)
      : console_(console), store_(store), server_(server) {}

  // One fixed-width figure of groups − scale digit groups and its unit letter
  // ("", "K", "M" for scale 0, 1, 2); every group and separator is its own write.
  // A negative figure keeps the width: one minus sign just before its first
  // digit, and where no blank is left for it the highest digit gives way.
  void WriteCount(int64_t value, int groups, int scale);

  // The current and the four previous periods of local now.
  void MonthLine(int64_t now);
  void WeekLine(int64_t now);
  void DayLine(int64_t now);
  void HourLine(int64_t now);

  // " user path\n" for each open file but named pipes, in one write; names are
  // escaped as name_escape.h tells.
  void OpenFiles();

  // " user" for each recently active session, escaped, at most 58 wide
  // characters and never cut inside an escape, in one write.
  void Sessions();

  // The bytes sent since the previous sample, and the active users when any
  // counter moved.
  void TenSecondLine(TrafficPair current, TrafficPair previous);

  void Full(int64_t now);

 private:
  void PeriodLine(const char* label, Period period, int64_t now);
  void WriteWide(const std::u16string& list);

  Console& console_;
  const TrafficStore& store_;
  platform::FileServer& server_;
};
