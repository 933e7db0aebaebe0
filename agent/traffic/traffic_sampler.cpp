#include "traffic_sampler.h"

namespace {

constexpr int64_t kSampleInterval = 10;
constexpr int kSamplesPerReport = 12;

// A clock set back makes the time since the last sample negative: sample then too.
bool SampleDue(int64_t now, int64_t lastSampleTime) {
  int64_t since = SubtractWrapping(now, lastSampleTime);
  return since < 0 || since >= kSampleInterval;
}

bool CountersWentBack(TrafficPair current, TrafficPair previous) {
  return current.sent < previous.sent || current.received < previous.received;
}

}  // namespace

TrafficSampler::TrafficSampler(const TrafficStore& store, platform::FileServer& server,
                               Console& console, TrafficReport& report, ActivityLog& log,
                               LatestFigures* figures)
    : store_(store),
      server_(server),
      console_(console),
      report_(report),
      log_(log),
      hours_(store),
      recorder_(store, server, figures) {}

void TrafficSampler::ReportReadFailure(uint32_t status) {
  int32_t number = static_cast<int32_t>(status);
  log_.EventNumber("%t NetStatisticsGet error = ", number);
  console_.WriteNumber("Error: NetStatisticsGet=%d", number);
  if (status == platform::kServerNotStarted) console_.Write(" ..The Server service is not started");
  if (status == platform::kServerNotCounting) {
    console_.Write(
        " ..Samba counts no bytes: set \"smbd profiling level = count\" in smb.conf and restart "
        "smbd");
  }
  console_.WriteNumber("\n", number);
}

void TrafficSampler::Tick() {
  int64_t now = store_.clock->Now();
  if (console_.Probe()) {
    reportCountdown_ = 1;
  } else if (!SampleDue(now, lastSampleTime_)) {
    return;
  }
  lastSampleTime_ = now;
  uint32_t startTick = store_.clock->TickCount();

  platform::ServerCounters counters = server_.ReadCounters();
  if (counters.status != 0) {
    ReportReadFailure(counters.status);
    recorder_.ReadFailed();
    return;
  }
  TrafficPair sample{counters.sent, counters.received};
  if (!firstSample_ && CountersWentBack(sample, previous_)) {
    log_.Event("%t server counters went back");
    hours_.CarryOver(previous_ - sample);
    recorder_.CountersWentBack();
    previous_ = sample;  // the 10-second line shows no fall either
  }
  hours_.Update(now, sample, firstSample_);
  if (!firstSample_) report_.TenSecondLine(sample, previous_);
  recorder_.Sampled(now, sample, firstSample_ ? std::nullopt : std::optional(sample - previous_),
                    startTick);
  previous_ = sample;
  firstSample_ = false;

  if (--reportCountdown_ != 0) return;
  reportCountdown_ = kSamplesPerReport;
  report_.Full(now);
}
