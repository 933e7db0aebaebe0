#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/traffic/traffic_store.h"
#include "common/traffic_pair.h"
#include "platform/clock.h"

// The running hour's record and the day's slot, kept up with the samples.
class HourTotals {
 public:
  HourTotals(const TrafficStore& store, platform::Clock& clock) : store_(store), clock_(clock) {}

  // Brings the running hour's record and the day's slot up to the sample. The
  // first sample, and the first under a new hour key (also days later at the
  // same hour of day), continue the hour from its stored record; the finished
  // hour keeps the traffic up to that sample.
  void Update(int64_t now, TrafficPair current, bool first);

  // The counters fell by `fall` (the server restarted): the hour's totals stay
  // those of the previous sample instead of turning small or negative.
  void CarryOver(TrafficPair fall) { baseline_ = baseline_ - fall; }

  // The counters at which the running hour's totals are zero.
  TrafficPair baseline() const { return baseline_; }

 private:
  void Start(int64_t now, TrafficPair current);
  void Write(TrafficPair current);

  const TrafficStore& store_;
  platform::Clock& clock_;
  // The keys are those of the hour the baseline was taken in, so traffic up to
  // the first sample after an hour change is credited to the finished hour and
  // its date.
  TrafficPair baseline_;
  std::optional<TrafficPair> written_;  // the running hour's totals as last written
  int hour_ = 0;                        // local hour of day: the day record's slot
  std::string hourKey_;
  std::string dayKey_;
};
