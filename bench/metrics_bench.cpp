// The pages for monitoring served from the latest snapshot, and what the
// figures add to a sample.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "agent/metrics/example_figures.h"
#include "agent/metrics/metrics_pages.h"
#include "common/civil_date.h"
#include "fake_clock.h"
#include "fake_file_server.h"
#include "fake_profile_files.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"
#include "support/traffic_parts.h"

namespace {

constexpr const char* kDaySection = "RidiZorivoz_day";

std::string DayKeyOf(int64_t daysSince1970) {
  CivilDate date = CivilFromDays(daysSince1970);
  char key[16];
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", date.year, date.month, date.day);
  return key;
}

struct PagesFixture {
  PagesFixture() { figures.Publish(std::make_shared<const SampleFigures>(ExampleFigures())); }

  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  TrafficStore store{files, clock, "day", "hour", log.log};
  LatestFigures figures;
  PeerDayStore peerStore{files, "users"};
  MetricsPages pages{figures, store, peerStore, clock, true, "1.0.1", "server"};
};

void ServePage(benchmark::State& state, const platform::HttpRequest& request) {
  PagesFixture fixture;
  for (auto _ : state) benchmark::DoNotOptimize(fixture.pages.Serve(request));
}

void BM_ServeMetrics(benchmark::State& state) { ServePage(state, {"/metrics", {}, ""}); }
void BM_ServeOpenMetrics(benchmark::State& state) {
  ServePage(state, {"/metrics", {}, "application/openmetrics-text;version=1.0.0"});
}
void BM_ServeReport(benchmark::State& state) { ServePage(state, {"/api/report", {}, ""}); }

// One sample with or without its figures (arg 1 or 0), on a day file of 400
// full days and real profile files.
void BM_Sample(benchmark::State& state) {
  TempDirectory directory;
  platform::FakeClock clock;
  clock.now = platform::UtcTime(2026, 12, 7, 9, 30, 0);
  std::string days = std::string("[") + kDaySection + "]\r\n";
  for (int day = 0; day < 400; ++day) {
    days += DayKeyOf(clock.now / 86400 - day) + "=";
    for (int i = 0; i < kDayValueCount; ++i) days += std::to_string(987'654'321LL * i) + " ";
    days += " __\r\n";
  }
  WriteFileBytes(directory.Path(kDayFileName), days);
  FakeLog log{clock};
  platform::FakeFileServer server;
  server.sessions = {{u"anna", 0}, {u"bo", 3}};
  RecordingConsole console;
  auto files = platform::CreateSystemProfileFiles();
  LatestFigures figures;
  TrafficParts parts{
      *files, clock, directory, server, log.log, console, state.range(0) ? &figures : nullptr};
  int64_t sent = 1'000'000;
  for (auto _ : state) {
    clock.Advance(10'000);
    sent += 123'456;
    server.SetByteCounters(sent, sent / 10);
    parts.sampler.Tick();
  }
}

// The traffic page on 10 years of full days and 1,000 users and clients on
// each of the 400 days users.log keeps, in real profile files; on the 31st,
// when the month's tables add up the most days.
void BM_ServeTrafficPage(benchmark::State& state) {
  TempDirectory directory;
  platform::FakeClock clock;
  clock.now = platform::UtcTime(2026, 12, 31, 9, 30, 0);
  int64_t today = clock.now / 86400;
  std::string days = std::string("[") + kDaySection + "]\r\n";
  for (int day = 10 * 365; day >= 0; --day) {
    days += DayKeyOf(today - day) + "=";
    for (int i = 0; i < kDayValueCount; ++i) days += std::to_string(987'654'321LL * i) + " ";
    days += " __\r\n";
  }
  WriteFileBytes(directory.Path(kDayFileName), days);
  PeerTable users, clients;
  for (int i = 0; i < 1000; ++i) {
    users["DOMAIN\\user" + std::to_string(i)] = {i * 1'000'003LL, i * 7'001LL};
    clients["10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)] = {i * 999'983LL,
                                                                                  i * 6'007LL};
  }
  std::string record = EncodePeerTable(users) + "|" + EncodePeerTable(clients);
  std::string peers = "[days]\r\n";
  for (int day = 399; day >= 0; --day) peers += DayKeyOf(today - day) + "=" + record + "\r\n";
  WriteFileBytes(directory.Path(kPeerDayFileName), peers);

  FakeLog log{clock};
  auto files = platform::CreateSystemProfileFiles();
  TrafficStore store{*files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                     log.log};
  PeerDayStore peerStore{*files, directory.Path(kPeerDayFileName)};
  LatestFigures figures;
  figures.Publish(std::make_shared<const SampleFigures>(ExampleFigures()));
  MetricsPages pages{figures, store, peerStore, clock, true, "1.0.1", "server"};
  size_t size = 0;
  for (auto _ : state) {
    platform::HttpReply reply = pages.Serve({"/", {}, ""});
    size = reply.body.size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["page_bytes"] = static_cast<double>(size);
}

BENCHMARK(BM_ServeMetrics);
BENCHMARK(BM_ServeOpenMetrics);
BENCHMARK(BM_ServeReport);
BENCHMARK(BM_Sample)->Arg(0)->Arg(1);
BENCHMARK(BM_ServeTrafficPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
