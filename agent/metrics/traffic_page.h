#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "agent/peers/peer_day_store.h"
#include "agent/traffic/sample_figures.h"
#include "agent/traffic/traffic_store.h"
#include "platform/clock.h"
#include "platform/http_server.h"

// The endpoint's "/": the server's traffic now and over the last hours, days
// and months, drawn as inline SVG, and its largest users and clients. Read
// on the caller's thread, one request at a time, as the day history is. A
// small script of its own reloads the figures every 10 s; the
// Content-Security-Policy admits that script and the page's style by their
// hashes and nothing else, so the page is whole without scripts too.
class TrafficPage {
 public:
  TrafficPage(const LatestFigures& figures, const TrafficStore& store,
              const PeerDayStore& peerStore, platform::Clock& clock, bool showNames,
              std::string version, std::string serverName);

  platform::HttpReply Serve();

 private:
  std::string Render();

  const LatestFigures& figures_;
  const TrafficStore& store_;
  const PeerDayStore& peerStore_;
  platform::Clock& clock_;
  const bool showNames_;
  const std::string version_;
  const std::string serverName_;
  const std::string policy_;
  std::mutex reading_;
  // The month's days before today added up, for the day monthBeforeToday_
  // (days since 1970): the sampler writes only today's record, so they are
  // read once a day, not with every request.
  PeerDay monthBefore_;
  int64_t monthBeforeToday_ = -1;
};
