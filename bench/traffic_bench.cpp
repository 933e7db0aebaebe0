// The agent's traffic work on real profile files: one full report over 1 and
// 10 years of day records, one 10-second sample on 10 years of history, and
// the process's resident memory over an hour of sampling.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "fake_file_server.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"
#include "support/traffic_parts.h"

namespace {

constexpr const char* kDaySection = "RidiZorivoz_day";
constexpr const char* kHourSection = "RidiZorivoz_hour";
constexpr int64_t kDaySeconds = 86400;
constexpr int64_t kHourSeconds = 3600;
constexpr int64_t kSampleSeconds = 10;
constexpr int kSamplesPerHour = 360;
constexpr int kSamplesPerReport = 12;

// A memory figure of this process from /proc/self/status, in MB (2^20 bytes).
double ResidentMegabytes(const char* field = "VmRSS:") {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = field;
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024;
  return 0;
}

// Bytes this process has handed to write calls so far, from /proc/self/io;
// the console and the log of these benchmarks stay in memory, so what grows
// is the profile files and their journals.
double WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string field;
  double bytes = 0;
  while (io >> field >> bytes)
    if (field == "wchar:") return bytes;
  return 0;
}

// The agent's state set up as the service would have it, but on a fake clock
// and a fake file server, the console attached and discarding, and the store
// on files in a fresh directory holding years of days and a day of hours.
class TrafficFixture {
 public:
  explicit TrafficFixture(int years) {
    console_.keep = false;   // a reader that takes every write and keeps nothing
    parts_.console.Probe();  // attached: every later write reaches the endpoint
    clock.now = platform::UtcTime(2026, 12, 7, 9, 30, 0);
    WriteHistory(years);
  }

  TrafficFixture(const TrafficFixture&) = delete;
  TrafficFixture& operator=(const TrafficFixture&) = delete;

  // Ten seconds on, the counters moved on: the next call samples.
  void NextTick() {
    clock.Advance(kSampleSeconds * 1000);
    sent_ += 1'234'567;
    received_ += 45'678;
    SetCounters();
  }

  size_t DayFileBytes() const { return ReadFileBytes(parts_.store.dayFile()).size(); }

  // One tick of the sampler, as the main loop makes it.
  void Sample() { parts_.sampler.Tick(); }
  void ReportFull() { parts_.report.Full(clock.now); }

  platform::FakeClock clock;

 private:
  void SetCounters() { server_.SetByteCounters(sent_, received_); }

  // Day records for every day of the years up to today, all 24 hours filled;
  // hour records for the 24 hours up to now.
  void WriteHistory(int years) {
    const TrafficStore& store = parts_.store;
    std::string days = std::string("[") + kDaySection + "]\r\n";
    for (int64_t day = static_cast<int64_t>(years) * 365; day >= 0; --day) {
      days += store.DayKey(clock.now - day * kDaySeconds) + "=";
      for (int i = 0; i < kDayValueCount; ++i)
        days += std::to_string(987'654'321LL * (i + 1) + day) + " ";
      days += " __\r\n";
    }
    WriteFileBytes(store.dayFile(), days);
    std::string hours = std::string("[") + kHourSection + "]\r\n";
    for (int64_t hour = 23; hour >= 0; --hour) {
      hours += store.HourKey(clock.now - hour * kHourSeconds) + "=";
      hours += std::to_string(3'456'789'012LL + hour) + " " + std::to_string(98'765'432LL + hour);
      hours += "\r\n";
    }
    WriteFileBytes(store.hourFile(), hours);
    sent_ = 50'000'000'000LL;
    received_ = 2'000'000'000LL;
    SetCounters();
  }

  platform::FakeFileServer server_;
  TempDirectory directory_;
  FakeLog log_{clock};
  RecordingConsole console_;
  std::unique_ptr<platform::ProfileFiles> files_ = platform::CreateSystemProfileFiles();
  TrafficParts parts_{*files_, clock, directory_, server_, log_.log, console_};
  int64_t sent_ = 0;
  int64_t received_ = 0;
};

// An hour of the agent's work: 360 samples, every 12th with its full report
// (30 reports), on 10 years of history. The counters are this process's
// resident memory in MB before and after; the process also holds the
// benchmark library. Registered first, so no other benchmark has grown the
// process before.
void BM_HourOfSamplingMemory(benchmark::State& state) {
  double before = 0;
  double after = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TrafficFixture fixture(10);
    before = ResidentMegabytes();
    state.ResumeTiming();
    for (int sample = 0; sample < kSamplesPerHour; ++sample) {
      fixture.NextTick();
      fixture.Sample();
    }
    state.PauseTiming();
    after = ResidentMegabytes();
    state.ResumeTiming();
  }
  state.counters["rss_before_MB"] = before;
  state.counters["rss_after_MB"] = after;
  state.counters["rss_growth_MB"] = after - before;
  state.counters["rss_peak_MB"] = ResidentMegabytes("VmHWM:");
  state.SetLabel("the agent's resident memory: target under 4 MB");
}
BENCHMARK(BM_HourOfSamplingMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One full report; the files were read once before, so what is measured is
// the report over the kept parsed copies.
void BM_ReportFull(benchmark::State& state) {
  TrafficFixture fixture(static_cast<int>(state.range(0)));
  fixture.ReportFull();  // the first read of each file
  for (auto _ : state) fixture.ReportFull();
  state.counters["day_file_bytes"] = static_cast<double>(fixture.DayFileBytes());
  state.SetLabel(std::to_string(state.range(0)) + " years; target under 5 ms with 10 years");
}
BENCHMARK(BM_ReportFull)->ArgName("years")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// One sample every 10 s on 10 years of history: the counter read returns at
// once, the hour record and the day slot are written, the 10-second line goes
// to the console, and each 360th call starts a new hour. The full report that
// every 12th sample makes is left to BM_ReportFull: those samples run untimed.
void BM_SampleTraffic(benchmark::State& state) {
  TrafficFixture fixture(10);
  fixture.Sample();  // the first sample of the process, with its report
  double writtenBefore = WrittenBytes();
  int64_t samples = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.NextTick();
    bool reports = ++samples % kSamplesPerReport == 0;
    if (reports) fixture.Sample();
    state.ResumeTiming();
    if (!reports) fixture.Sample();
  }
  state.counters["written_bytes_per_sample"] =
      (WrittenBytes() - writtenBefore) / static_cast<double>(state.iterations());
  state.counters["day_file_bytes"] = static_cast<double>(fixture.DayFileBytes());
  state.SetLabel("target under 0.5 ms");
}
BENCHMARK(BM_SampleTraffic)->Unit(benchmark::kMicrosecond);

// The targets, printed once before the figures.
const bool kTargetsPrinted = [] {
  std::printf(
      "Targets: full report with 10 years under 5 ms; one sample under 0.5 ms; "
      "resident memory under 4 MB.\n");
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
