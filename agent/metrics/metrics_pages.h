#pragma once

#include <string>
#include <utility>

#include "agent/metrics/day_history.h"
#include "agent/metrics/peer_history.h"
#include "agent/traffic/sample_figures.h"
#include "agent/traffic/traffic_store.h"
#include "platform/http_server.h"

// What the HTTP endpoint serves: "/", "/metrics", "/api/report", "/api/days"
// and "/api/users". Called on the server's threads, several at once; the figures
// come from the latest sample, so a page never calls the file server.
class MetricsPages {
 public:
  MetricsPages(const LatestFigures& figures, const TrafficStore& store,
               const PeerDayStore& peerStore, bool showNames, std::string version)
      : figures_(figures),
        days_(store),
        peers_(peerStore, showNames),
        showNames_(showNames),
        version_(std::move(version)) {}

  platform::HttpReply Serve(const platform::HttpRequest& request);

 private:
  const LatestFigures& figures_;
  DayHistory days_;
  PeerHistory peers_;
  const bool showNames_;
  const std::string version_;
};
