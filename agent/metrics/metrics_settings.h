#pragma once

#include <string>

#include "common/event_log.h"
#include "platform/registry.h"

// The settings of the figures for monitoring, read once at the start.
struct MetricsSettings {
  bool showNames = false;         // metrics_show_names: open files' names on the report page
  std::string textfileDirectory;  // metrics_textfile_dir: where quorvel.prom goes; empty: off
};

// A value that cannot be read is logged and left at its default.
MetricsSettings ReadMetricsSettings(platform::Registry& registry, EventLog& log);
