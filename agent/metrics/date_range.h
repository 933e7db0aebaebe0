#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

// At most this many days per request, so one request stays small.
inline constexpr int64_t kMostDaysPerRequest = 366;

// Local dates from first to last, both included, as days since 1970-01-01.
struct DateRange {
  int64_t first = 0;
  int64_t last = 0;
};

// The range a page's query asks for with "from" and "to", dates YYYY-MM-DD;
// the reason, for a 400 reply, when they are missing, bad or too far apart.
platform::Result<DateRange, std::string> ParseDateRange(
    const std::map<std::string, std::string>& query);

// Days since 1970-01-01 of a valid date "YYYY-MM-DD" from 1970 on; none for
// anything else.
std::optional<int64_t> ParseDate(std::string_view text);

// "YYYY-MM-DD" of a day since 1970-01-01.
std::string DateText(int64_t days);
