#pragma once

#include <cstdint>
#include <string>

#include "platform/file_server.h"

// Where the running hour's totals start and where they are written. The keys
// are those of the hour the baseline was taken in, so traffic up to the first
// sample after an hour change is credited to the finished hour and its date.
struct HourBaseline {
  platform::STAT_SERVER_0 snapshot{};  // counters at which the hour's totals are zero
  int hour = 0;                        // local hour of day: the day record's slot
  std::string hourKey;
  std::string dayKey;
};

// The sampler's own process-wide values.
struct SamplerState {
  int64_t lastSampleTime = 0;  // last attempt, successful or not
  bool firstSample = true;     // until the first successful sample
  int reportCountdown = 1;     // successful samples until the next full report
};

SamplerState& TheSamplerState();

// A fresh sampler: the next sample is treated as the first of the process.
void ResetSampler();

// Called on every quiet 2-second tick of the main loop; samples when one is due.
void SampleTraffic();

// Brings the running hour's record and the day's slot up to the sample. The
// first sample, and the first under a new hour key (also days later at the
// same hour of day), continue the hour from its stored record; the finished
// hour keeps the traffic up to that sample.
void UpdateHourAndDay(int64_t now, const platform::STAT_SERVER_0& current, HourBaseline& baseline,
                      bool first);
