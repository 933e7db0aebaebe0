#pragma once

#include "agent/console/console.h"
#include "agent/log/activity_log.h"
#include "agent/traffic/traffic_report.h"
#include "agent/traffic/traffic_sampler.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"
#include "platform/file_server.h"
#include "platform/profile_files.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"

// The agent's traffic side as the agent builds it: a store on the data files
// in the directory, a console that writes to `reader`, the report and a fresh
// sampler, which publishes to figures when given. The arguments must outlive it.
struct TrafficParts {
  TrafficParts(platform::ProfileFiles& files, platform::Clock& clock,
               const TempDirectory& directory, platform::FileServer& server, ActivityLog& log,
               RecordingConsole& reader, LatestFigures* figures = nullptr)
      : console(log, clock, {}, reader.Endpoints()),
        store{files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName), log},
        report(console, store, server),
        sampler(store, clock, server, console, report, log, figures) {
    console.Open();
  }

  Console console;
  const TrafficStore store;
  TrafficReport report;
  TrafficSampler sampler;
};
