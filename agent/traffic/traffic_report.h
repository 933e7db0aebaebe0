#pragma once

#include <cstdint>

#include "platform/file_server.h"

// The text a console sees: the full report and the 10-second line. Figures
// come from TheAgentState().store, the lists from its fileServer.

// One fixed-width figure of groups − scale digit groups and its unit letter
// ("", "K", "M" for scale 0, 1, 2); every group and separator is its own write.
// A negative figure keeps the width: one minus sign just before its first
// digit, and where no blank is left for it the highest digit gives way.
void ConsoleWriteCount(int64_t value, int groups, int scale);

// The current and the four previous periods of local now.
void ReportMonthLine(int64_t now);
void ReportWeekLine(int64_t now);
void ReportDayLine(int64_t now);
void ReportHourLine(int64_t now);

// " user path\n" for each open file but named pipes, in one write; names are
// escaped as name_escape.h tells.
void ReportOpenFiles();

// " user" for each recently active session, escaped, at most 58 wide
// characters and never cut inside an escape, in one write.
void ReportSessions();

// Nothing when first; previous becomes current in any case.
void WriteTenSecondLine(const platform::STAT_SERVER_0& current, platform::STAT_SERVER_0& previous,
                        bool first);

void ReportFull(int64_t now);
