#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "agent/traffic/traffic_store.h"
#include "common/traffic_pair.h"

// The report's periods, each as the current one and the four before it.
enum class Period { kHour, kDay, kWeek, kMonth };
inline constexpr int kPeriodCount = 4;
inline constexpr int kPeriodColumns = 5;
// Each period's name in the figures, in the order of Period.
inline constexpr std::array<std::string_view, kPeriodCount> kPeriodNames = {"hour", "day", "week",
                                                                            "month"};

using PeriodColumns = std::array<TrafficPair, kPeriodColumns>;

// The traffic of the period `back` periods before the one that holds local now,
// summed from the store.
TrafficPair PeriodTotal(const TrafficStore& store, Period period, int64_t now, int back);

// All five columns of the period.
PeriodColumns PeriodTotals(const TrafficStore& store, Period period, int64_t now);
