#pragma once

#include "agent/console/console.h"
#include "agent/log/activity_log.h"
#include "agent/peers/peer_accounting.h"
#include "agent/peers/peer_day_store.h"
#include "agent/traffic/traffic_report.h"
#include "agent/traffic/traffic_sampler.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"
#include "platform/file_server.h"
#include "platform/profile_files.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"

// The agent's traffic side as the agent builds it: a store on the data files
// in the directory, a console that writes to `reader`, the report, the users'
// and clients' days and a fresh sampler, which publishes to figures when given
// with today's topUsers largest users. The arguments must outlive it.
struct TrafficParts {
  TrafficParts(platform::ProfileFiles& files, platform::Clock& clock,
               const TempDirectory& directory, platform::FileServer& server, ActivityLog& log,
               RecordingConsole& reader, LatestFigures* figures = nullptr, size_t topUsers = 0)
      : console(log, clock, {}, reader.Endpoints()),
        store{files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName), log},
        report(console, store, server),
        peerStore(files, directory.Path(kPeerDayFileName)),
        peers(peerStore, store, server, log, kDefaultPeerKeepDays),
        sampler(store, clock, server, console, report, log, peers, topUsers, figures) {
    console.Open();
  }

  Console console;
  const TrafficStore store;
  TrafficReport report;
  const PeerDayStore peerStore;
  PeerAccounting peers;
  TrafficSampler sampler;
};
