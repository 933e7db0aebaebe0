#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The day's record of a day file as the agent writes it: 48 integers (sent and
// received of each hour); the slots not yet written read 0. None when the day
// has no record.
std::optional<std::array<int64_t, 48>> DayRecord(const std::string& file, const std::string& day);
