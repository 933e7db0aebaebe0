#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/peers/peer_accounting.h"
#include "agent/traffic/period_totals.h"
#include "agent/traffic/traffic_store.h"
#include "common/traffic_pair.h"
#include "platform/clock.h"
#include "platform/file_server.h"

// What the samples have found so far, as the pages and the textfile show it.
struct SampleFigures {
  bool up = false;                            // the last counter read succeeded
  bool sampled = false;                       // a read has succeeded: the figures below hold
  int64_t sampleTime = 0;                     // calendar time of the last successful sample
  double sampleSeconds = 0;                   // how long that sample took
  TrafficPair total;                          // from the first sample's counters on, never falling
  std::optional<TrafficPair> lastTenSeconds;  // none after the first sample
  int64_t counterResets = 0;                  // falls of the server's counters seen
  std::array<PeriodColumns, kPeriodCount> periods{};         // indexed by Period
  std::optional<std::vector<platform::Session>> sessions;    // none when the listing failed
  std::optional<std::vector<platform::OpenFile>> openFiles;  // named pipes left out
  // Today's largest users and the rest as kOtherRow; empty unless asked for.
  std::vector<PeerRow> topUsers;
};

// The latest figures, published whole: readers on other threads share one
// snapshot and wait for nothing but a pointer copy.
class LatestFigures {
 public:
  void Publish(std::shared_ptr<const SampleFigures> figures);
  // Never null: before the first sample, figures that are not up.
  std::shared_ptr<const SampleFigures> Get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SampleFigures> figures_ = std::make_shared<const SampleFigures>();
};

// Open files are listed for the figures on every this many successful samples.
inline constexpr int kSamplesPerOpenFilesListing = 6;

// Builds the figures on the sampler's thread and publishes each sample's.
class FigureRecorder {
 public:
  // Records nothing when latest is null; today's topUsers largest users go
  // with each sample's figures.
  FigureRecorder(const TrafficStore& store, platform::Clock& clock, platform::FileServer& server,
                 const PeerAccounting& peers, size_t topUsers, LatestFigures* latest)
      : store_(store),
        clock_(clock),
        server_(server),
        peers_(peers),
        topUsers_(topUsers),
        latest_(latest) {}

  void ReadFailed();
  void CountersWentBack() { ++figures_.counterResets; }
  // A successful sample at now; moved is the traffic since the previous one,
  // none for the first. startTick is the clock's tick count when it began.
  void Sampled(int64_t now, TrafficPair counters, std::optional<TrafficPair> moved,
               uint32_t startTick);

 private:
  void Publish();

  const TrafficStore& store_;
  platform::Clock& clock_;
  platform::FileServer& server_;
  const PeerAccounting& peers_;
  const size_t topUsers_;
  LatestFigures* const latest_;
  SampleFigures figures_;
  std::string periodsHourKey_;  // the hour in which the periods were last summed
  int openFilesCountdown_ = 0;  // successful samples until the open files are listed again
};
