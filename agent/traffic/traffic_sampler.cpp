#include "traffic_sampler.h"

#include "agent/console/console_pipe.h"
#include "agent/log/activity_log.h"
#include "agent/service/agent_state.h"
#include "agent/traffic/join_halves.h"
#include "agent/traffic/traffic_report.h"
#include "agent/traffic/traffic_store.h"

namespace {

constexpr int64_t kSampleInterval = 10;
constexpr int kSamplesPerReport = 12;
constexpr int64_t kHourRecordsKept = 86400;  // seconds: the same hour a day before stays

TrafficPair Counts(const platform::STAT_SERVER_0& statistics) {
  return {JoinHalves(statistics.sts0_bytessent_low, statistics.sts0_bytessent_high),
          JoinHalves(statistics.sts0_bytesrcvd_low, statistics.sts0_bytesrcvd_high)};
}

void SetCounts(platform::STAT_SERVER_0& statistics, TrafficPair counts) {
  uint64_t sent = static_cast<uint64_t>(counts.sent);
  uint64_t received = static_cast<uint64_t>(counts.received);
  statistics.sts0_bytessent_low = static_cast<uint32_t>(sent);
  statistics.sts0_bytessent_high = static_cast<uint32_t>(sent >> 32);
  statistics.sts0_bytesrcvd_low = static_cast<uint32_t>(received);
  statistics.sts0_bytesrcvd_high = static_cast<uint32_t>(received >> 32);
}

// Differences wrap modulo 2^64 rather than overflow.
int64_t Minus(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

TrafficPair Minus(TrafficPair a, TrafficPair b) {
  return {Minus(a.sent, b.sent), Minus(a.received, b.received)};
}

// A clock set back makes the time since the last sample negative: sample then too.
bool SampleDue(int64_t now, int64_t lastSampleTime) {
  int64_t since = Minus(now, lastSampleTime);
  return since < 0 || since >= kSampleInterval;
}

void ReportReadFailure(uint32_t status) {
  int32_t number = static_cast<int32_t>(status);
  LogEventNumber("%t NetStatisticsGet error = ", number);
  ConsoleWriteNumber("Error: NetStatisticsGet=%d", number);
  if (status == platform::kServerNotStarted) ConsoleWrite(" ..The Server service is not started");
  if (status == platform::kServerNotCounting) {
    ConsoleWrite(
        " ..Samba counts no bytes: set \"smbd profiling level = count\" in smb.conf and restart "
        "smbd");
  }
  ConsoleWriteNumber("\n", number);
}

bool CountersWentBack(const platform::STAT_SERVER_0& current,
                      const platform::STAT_SERVER_0& previous) {
  TrafficPair now = Counts(current);
  TrafficPair before = Counts(previous);
  return now.sent < before.sent || now.received < before.received;
}

// Moves the baseline by the counters' fall, so the hour's totals stay those of
// the previous sample instead of turning small or negative.
void CarryHourOn(HourBaseline& baseline, const platform::STAT_SERVER_0& current,
                 const platform::STAT_SERVER_0& previous) {
  TrafficPair fall = Minus(Counts(previous), Counts(current));
  SetCounts(baseline.snapshot, Minus(Counts(baseline.snapshot), fall));
}

// The hour of now continues from its stored totals, zero when it has none.
void StartHour(int64_t now, const platform::STAT_SERVER_0& current, HourBaseline& baseline) {
  const TrafficStore& store = TheAgentState().store;
  baseline.hour = store.clock->ToLocalTime(now).hour;
  baseline.hourKey = FormatHourKey(store, now);
  baseline.dayKey = FormatDayKey(store, now);
  TrafficPair stored = ReadHourRecord(store, kHourSection, baseline.hourKey);
  baseline.snapshot = current;
  SetCounts(baseline.snapshot, Minus(Counts(current), stored));
}

void WriteHourTotals(const platform::STAT_SERVER_0& current, const HourBaseline& baseline) {
  const TrafficStore& store = TheAgentState().store;
  TrafficPair totals = Minus(Counts(current), Counts(baseline.snapshot));
  WriteHourRecord(store, kHourSection, baseline.hourKey, totals);
  WriteDaySlot(store, kDaySection, baseline.dayKey, baseline.hour, totals);
}

}  // namespace

SamplerState& TheSamplerState() {
  static SamplerState sampler;
  return sampler;
}

void ResetSampler() { TheSamplerState() = {}; }

void UpdateHourAndDay(int64_t now, const platform::STAT_SERVER_0& current, HourBaseline& baseline,
                      bool first) {
  const TrafficStore& store = TheAgentState().store;
  if (first) {
    StartHour(now, current, baseline);
  } else if (FormatHourKey(store, now) != baseline.hourKey) {
    WriteHourTotals(current, baseline);
    StartHour(now, current, baseline);
    PruneHourRecords(store, kHourSection, FormatHourKey(store, now - kHourRecordsKept));
  }
  WriteHourTotals(current, baseline);
}

void SampleTraffic() {
  AgentState& state = TheAgentState();
  SamplerState& sampler = TheSamplerState();
  int64_t now = state.store.clock->Now();
  if (ConsoleProbe() == 1) {
    sampler.reportCountdown = 1;
  } else if (!SampleDue(now, sampler.lastSampleTime)) {
    return;
  }
  sampler.lastSampleTime = now;

  platform::STAT_SERVER_0 sample{};
  uint32_t status = state.fileServer->ReadStatistics(&sample);
  if (status != 0) {
    ReportReadFailure(status);
    return;
  }
  if (sampler.firstSample) {
    state.previousSnapshot = sample;
  } else if (CountersWentBack(sample, state.previousSnapshot)) {
    LogEvent("%t server counters went back");
    CarryHourOn(state.hourBaseline, sample, state.previousSnapshot);
    state.previousSnapshot = sample;  // the 10-second line shows no fall either
  }
  UpdateHourAndDay(now, sample, state.hourBaseline, sampler.firstSample);
  WriteTenSecondLine(sample, state.previousSnapshot, sampler.firstSample);
  sampler.firstSample = false;

  if (--sampler.reportCountdown != 0) return;
  sampler.reportCountdown = kSamplesPerReport;
  ReportFull(now);
}
