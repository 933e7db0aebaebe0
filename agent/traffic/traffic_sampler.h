#pragma once

#include <cstdint>
#include <string>

#include "agent/console/console.h"
#include "agent/peers/peer_accounting.h"
#include "agent/traffic/hour_totals.h"
#include "agent/traffic/sample_figures.h"
#include "agent/traffic/traffic_report.h"
#include "agent/traffic/traffic_store.h"
#include "common/event_log.h"
#include "common/traffic_pair.h"
#include "platform/clock.h"
#include "platform/file_server.h"

// Takes the file server's counters every 10 s, brings the store up to them,
// credits the bytes to users and clients (peers), and tells the console: the 10-second line, and
// the full report every twelfth sample and whenever a console arrives. Each sample's figures are
// published to figures, when given, with the day's topUsers largest users.
class TrafficSampler {
 public:
  TrafficSampler(const TrafficStore& store, platform::Clock& clock, platform::FileServer& server,
                 Console& console, TrafficReport& report, EventLog& log, PeerAccounting& peers,
                 size_t topUsers, LatestFigures* figures);

  // Called on every tick of the main loop; samples when one is due, or when a
  // console has just arrived.
  void Tick();

  // How long the main loop may sleep before a sample is due; 0 when one is due.
  uint32_t MsUntilDue() const;

  const HourTotals& hours() const { return hours_; }

 private:
  // Logs where the counters come from when that changes.
  void NoteCounterSource();
  // A good read: the hours, the 10-second line and the figures follow it.
  void Record(int64_t now, const platform::ServerCounters& counters, uint32_t startTick);
  void ReportReadFailure(const platform::ServerCounters& counters);
  // The sample to take for a successful read after the first: counters that
  // fell count as begun again only when the server says so.
  TrafficPair FollowCounters(const platform::ServerCounters& counters);

  platform::Clock& clock_;
  platform::FileServer& server_;
  Console& console_;
  TrafficReport& report_;
  EventLog& log_;
  PeerAccounting& peers_;

  int64_t lastSampleTime_ = 0;   // last attempt, successful or not
  uint32_t lastSampleTick_ = 0;  // its tick count
  bool firstSample_ = true;      // until the first successful sample
  int reportCountdown_ = 1;      // successful samples until the next full report
  TrafficPair previous_;         // counters of the previous successful sample
  uint64_t epoch_ = 0;           // the server's epoch at that sample
  std::string counterSource_;    // as last logged
  HourTotals hours_;
  FigureRecorder recorder_;
};
