#pragma once

#include <string>
#include <utility>

#include "agent/metrics/day_history.h"
#include "agent/metrics/peer_history.h"
#include "agent/metrics/traffic_page.h"
#include "agent/traffic/sample_figures.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"
#include "platform/http_server.h"

// What the HTTP endpoint serves: "/", "/metrics", "/api/report", "/api/days"
// and "/api/users". Called on the server's threads, several at once; the figures
// come from the latest sample, so a page never calls the file server.
class MetricsPages {
 public:
  // serverName: the machine's, for the traffic page's heading.
  MetricsPages(const LatestFigures& figures, const TrafficStore& store,
               const PeerDayStore& peerStore, platform::Clock& clock, bool showNames,
               std::string version, std::string serverName)
      : figures_(figures),
        days_(store),
        peers_(peerStore, showNames),
        traffic_(figures, store, peerStore, clock, showNames, version, std::move(serverName)),
        showNames_(showNames),
        version_(std::move(version)) {}

  platform::HttpReply Serve(const platform::HttpRequest& request);

 private:
  const LatestFigures& figures_;
  DayHistory days_;
  PeerHistory peers_;
  TrafficPage traffic_;
  const bool showNames_;
  const std::string version_;
};
