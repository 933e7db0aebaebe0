#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/traffic/period_totals.h"
#include "platform/file_server.h"

// The console's lines as text, each with its newline, from plain values.

// A session idle longer than this, in seconds, is not an active user.
inline constexpr uint32_t kActiveIdleLimit = 10;

// Whether the session is an active user's: named, and idle no longer than the limit.
inline bool IsActiveUser(const platform::Session& session, uint32_t idleLimit = kActiveIdleLimit) {
  return session.idleSeconds <= idleLimit && !session.user.empty();
}

// Whether an open file is a named pipe, which the lists leave out.
bool IsPipePath(std::u16string_view path);

// One fixed-width figure of groups − scale digit groups and its unit letter
// ("", "K", "M" for scale 0, 1, 2). A negative figure keeps the width: one
// minus sign just before its first digit, and where no blank is left for it
// the highest digit gives way.
std::string CountText(int64_t value, int groups, int scale);

// The period's label and the sent bytes of its current and four previous periods.
std::string PeriodText(Period period, const PeriodColumns& columns);

// The full report's two heading lines.
std::array<std::string, 2> HeaderLines();

// " user path\n" for each open file but named pipes; names are escaped as
// name_escape.h tells. Empty when none is left.
std::string OpenFilesText(const std::vector<platform::OpenFile>& files);

// " user" for each recently active session, escaped, at most 58 wide characters
// and never cut inside an escape. Empty when none is active.
std::string SessionsText(const std::vector<platform::Session>& sessions);

// The bytes sent since the previous sample, then the users as SessionsText gives them.
std::string TenSecondText(int64_t sent, std::string_view users);

// Why the counters could not be read, with the number the failure has always shown.
std::string ReadErrorText(int32_t number, platform::CounterRead result);
