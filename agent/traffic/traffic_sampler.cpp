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

TrafficPair Highest(TrafficPair a, TrafficPair b) {
  return {a.sent > b.sent ? a.sent : b.sent, a.received > b.received ? a.received : b.received};
}

// The failure messages' numbers are Windows' own; these where the system gave none.
int32_t MessageNumber(const platform::ServerCounters& counters) {
  if (counters.systemStatus != 0) return static_cast<int32_t>(counters.systemStatus);
  switch (counters.result) {
    case platform::CounterRead::kServerStopped:
      return 2114;
    case platform::CounterRead::kNotCounting:
      return 50;
    default:
      return 2140;
  }
}

}  // namespace

TrafficSampler::TrafficSampler(const TrafficStore& store, platform::Clock& clock,
                               platform::FileServer& server, Console& console,
                               TrafficReport& report, EventLog& log, PeerAccounting& peers,
                               size_t topUsers, LatestFigures* figures)
    : clock_(clock),
      server_(server),
      console_(console),
      report_(report),
      log_(log),
      peers_(peers),
      hours_(store, clock),
      recorder_(store, clock, server, peers, topUsers, figures) {}

void TrafficSampler::ReportReadFailure(const platform::ServerCounters& counters) {
  int32_t number = MessageNumber(counters);
  log_.Log("NetStatisticsGet error = " + std::to_string(number));
  report_.ReadErrorLine(number, counters.result);
}

// A dip of a read that overlapped the server merging one process's counts
// into another's is the backend's to read again, where that happens.
TrafficPair TrafficSampler::FollowCounters(const platform::ServerCounters& counters) {
  TrafficPair sample{counters.sent, counters.received};
  bool epochKnown = counters.epoch != 0 && epoch_ != 0;
  bool begunAgain = platform::CountersBegunAgain(counters.epoch, epoch_);
  epoch_ = counters.epoch;
  if (!begunAgain) {
    if (!CountersWentBack(sample, previous_)) return sample;
    // Still lower, yet the same counters: a process's counts went missing, and
    // must not be counted a second time when they come back.
    if (epochKnown) return Highest(sample, previous_);
  }
  // A reset. After a new epoch everything the new counters hold was moved since
  // they began; where that cannot be told, the hour keeps its totals and the
  // bytes the new counters hold are not credited (nor shown as a fall).
  TrafficPair base = begunAgain ? TrafficPair{} : sample;
  log_.Log("server counters went back");
  recorder_.CountersWentBack();
  hours_.CarryOver(previous_ - base);
  previous_ = base;
  return sample;
}

uint32_t TrafficSampler::MsUntilDue() const {
  int64_t now = clock_.Now();
  if (SampleDue(now, lastSampleTime_)) return 0;
  constexpr uint32_t kIntervalMs = kSampleInterval * 1000;
  uint32_t elapsed = clock_.TickCount() - lastSampleTick_;
  if (elapsed < kIntervalMs) return kIntervalMs - elapsed;
  // The clock was set back a little since: wait for it in its own seconds.
  return static_cast<uint32_t>(kSampleInterval - SubtractWrapping(now, lastSampleTime_)) * 1000;
}

void TrafficSampler::Tick() {
  int64_t now = clock_.Now();
  if (console_.Probe()) {
    reportCountdown_ = 1;
  } else if (!SampleDue(now, lastSampleTime_)) {
    return;
  }
  lastSampleTime_ = now;
  uint32_t startTick = clock_.TickCount();
  lastSampleTick_ = startTick;

  platform::ServerCounters counters = server_.ReadCounters();
  NoteCounterSource();
  // Per user the bytes come from the connections, whatever the counters did.
  peers_.Sample(now);
  if (counters.result != platform::CounterRead::kOk) {
    ReportReadFailure(counters);
    recorder_.ReadFailed();
    return;
  }
  Record(now, counters, startTick);

  if (--reportCountdown_ != 0) return;
  reportCountdown_ = kSamplesPerReport;
  // Summing the periods costs more than the rest of a sample: only for a reader.
  if (console_.Attached()) report_.Full(now);
}

void TrafficSampler::NoteCounterSource() {
  std::string source = server_.CounterSource();
  if (source == counterSource_) return;
  counterSource_ = source;
  if (!source.empty()) log_.Log("counters: " + source);
}

void TrafficSampler::Record(int64_t now, const platform::ServerCounters& counters,
                            uint32_t startTick) {
  TrafficPair sample{counters.sent, counters.received};
  if (firstSample_) {
    epoch_ = counters.epoch;
  } else {
    sample = FollowCounters(counters);
  }
  hours_.Update(now, sample, firstSample_);
  if (!firstSample_) report_.TenSecondLine(sample, previous_);
  recorder_.Sampled(now, sample, firstSample_ ? std::nullopt : std::optional(sample - previous_),
                    startTick);
  previous_ = sample;
  firstSample_ = false;
}
