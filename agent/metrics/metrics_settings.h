#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/event_log.h"
#include "platform/registry.h"

// Each user series costs a pair of series per scrape: a few stay cheap for any store.
inline constexpr uint32_t kMostUserSeries = 100;

// The settings of the figures for monitoring, read once at the start.
struct MetricsSettings {
  bool showNames = false;         // metrics_show_names: open files' names on the report page
  std::string textfileDirectory;  // metrics_textfile_dir: where quorvel.prom goes; empty: off
  // metrics_user_series: today's largest users as series of their own; 0: none
  size_t userSeries = 0;
};

// A value that cannot be read is logged and left at its default.
MetricsSettings ReadMetricsSettings(platform::Registry& registry, EventLog& log);
