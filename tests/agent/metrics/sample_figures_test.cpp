// The figures each sample publishes, on a fake clock and a scripted file
// server, with the store on real profile files.
#include "agent/traffic/sample_figures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_clock.h"
#include "fake_file_server.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"
#include "support/traffic_parts.h"

namespace {

using platform::UtcTime;

// A file server whose counter reads take a scripted time on the clock.
class SlowFileServer final : public platform::FileServer {
 public:
  SlowFileServer(platform::FakeFileServer& fake, platform::FakeClock& clock)
      : fake_(fake), clock_(clock) {}
  platform::ServerCounters ReadCounters() override {
    clock_.tick += readMs;
    return fake_.ReadCounters();
  }
  std::optional<std::vector<platform::OpenFile>> ListOpenFiles() override {
    return fake_.ListOpenFiles();
  }
  std::optional<std::vector<platform::Session>> ListSessions() override {
    return fake_.ListSessions();
  }
  std::optional<std::vector<platform::PeerTraffic>> TakePeerTraffic() override {
    return fake_.TakePeerTraffic();
  }
  uint32_t readMs = 0;

 private:
  platform::FakeFileServer& fake_;
  platform::FakeClock& clock_;
};

class SampleFiguresTest : public testing::Test {
 protected:
  SampleFiguresTest() { clock.now = UtcTime(2026, 12, 7, 9, 30, 0); }

  // One sample, 10 s after the last.
  std::shared_ptr<const SampleFigures> Sample() {
    clock.Advance(10'000);
    parts.sampler.Tick();
    return figures.Get();
  }

  std::shared_ptr<const SampleFigures> SampleAt(int64_t sent, int64_t received) {
    fake.SetByteCounters(sent, received);
    return Sample();
  }

  TempDirectory directory;
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeFileServer fake;
  SlowFileServer server{fake, clock};
  RecordingConsole reader;
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  LatestFigures figures;
  TrafficParts parts{*files, clock, directory, server, log.log, reader, &figures};
};

TEST_F(SampleFiguresTest, BeforeTheFirstSampleNothingIsUp) {
  std::shared_ptr<const SampleFigures> latest = figures.Get();
  ASSERT_TRUE(latest);
  EXPECT_FALSE(latest->up);
  EXPECT_FALSE(latest->sampled);
}

TEST_F(SampleFiguresTest, TotalsStartAtTheCountersAndCarryOnOverAResetAsTheHourDoes) {
  auto first = SampleAt(1'000, 50);
  EXPECT_TRUE(first->up);
  EXPECT_TRUE(first->sampled);
  EXPECT_EQ(first->total, (TrafficPair{1'000, 50}));
  EXPECT_FALSE(first->lastTenSeconds);
  EXPECT_EQ(first->sampleTime, clock.now);

  SampleAt(1'300, 80);
  auto before = SampleAt(1'600, 110);
  EXPECT_EQ(before->total, (TrafficPair{1'600, 110}));
  EXPECT_EQ(before->lastTenSeconds, (TrafficPair{300, 30}));
  EXPECT_EQ(before->counterResets, 0);

  auto reset = SampleAt(100, 10);  // the server restarted
  EXPECT_EQ(reset->total, (TrafficPair{1'600, 110})) << "a counter never falls";
  EXPECT_EQ(reset->lastTenSeconds, (TrafficPair{0, 0}));
  EXPECT_EQ(reset->counterResets, 1);
  EXPECT_EQ(reset->periods[static_cast<int>(Period::kHour)][0], (TrafficPair{600, 60}));

  auto after = SampleAt(150, 15);
  EXPECT_EQ(after->total, (TrafficPair{1'650, 115}));
  EXPECT_EQ(after->counterResets, 1);
  EXPECT_EQ(before->total, (TrafficPair{1'600, 110})) << "a published snapshot never changes";
  EXPECT_EQ(reset->counterResets, 1);
}

TEST_F(SampleFiguresTest, PeriodsAreTheReportsColumnsSentAndReceived) {
  // Last month and last week hold traffic of their own in the day file.
  WriteFileBytes(directory.Path(kDayFileName),
                 "[RidiZorivoz_day]\r\n2026-11-30=7000 70  __\r\n2026-12-05=0 0 500 5  __\r\n");
  SampleAt(1'000, 100);
  auto latest = SampleAt(3'000, 400);
  for (Period period : {Period::kHour, Period::kDay, Period::kWeek})
    EXPECT_EQ(latest->periods[static_cast<int>(period)][0], (TrafficPair{2'000, 300}))
        << static_cast<int>(period);
  EXPECT_EQ(latest->periods[static_cast<int>(Period::kMonth)][0], (TrafficPair{2'500, 305}));
  EXPECT_EQ(latest->periods[static_cast<int>(Period::kMonth)][1], (TrafficPair{7'000, 70}));
  EXPECT_EQ(latest->periods[static_cast<int>(Period::kWeek)][1], (TrafficPair{7'500, 75}))
      << "Sunday 29 November to Saturday 5 December";
  EXPECT_EQ(latest->periods[static_cast<int>(Period::kDay)][2], (TrafficPair{500, 5}));
  EXPECT_EQ(latest->periods[static_cast<int>(Period::kDay)][1], (TrafficPair{}));
}

// The periods follow each sample without summing the files again; across an
// hour's and a day's end, a fall, a dip and a new epoch they stay what a fresh
// sum of the files gives.
TEST_F(SampleFiguresTest, PeriodsFollowedSampleBySampleEqualAFreshSum) {
  clock.now = UtcTime(2026, 12, 7, 23, 58, 0);
  int64_t sent = 1'000'000, received = 50'000;
  fake.epoch = 1;
  for (int sample = 0; sample < 40; ++sample) {
    sent += 1'000 + sample * 37;
    received += 10 + sample;
    if (sample == 12) {
      sent = 5'000, received = 70;  // the server began again
      fake.epoch = 2;
    }
    if (sample == 20) fake.nextReads = {{sent - 3'000, received}};  // a dip for one read
    if (sample == 30) {
      fake.epoch = 0;  // the backend can no longer tell
      sent = 900, received = 9;
    }
    auto latest = SampleAt(sent, received);
    for (int period = 0; period < kPeriodCount; ++period) {
      EXPECT_EQ(latest->periods[period],
                PeriodTotals(parts.store, static_cast<Period>(period), clock.now))
          << "sample " << sample << ", period " << period;
    }
  }
}

TEST_F(SampleFiguresTest, AFailedReadIsNotUpAndKeepsTheLastFigures) {
  SampleAt(1'000, 50);
  int64_t lastGood = clock.now;
  auto good = SampleAt(1'200, 70);
  fake.result = platform::CounterRead::kServerStopped;
  auto failed = Sample();
  EXPECT_FALSE(failed->up);
  EXPECT_TRUE(failed->sampled);
  EXPECT_EQ(failed->total, good->total);
  EXPECT_EQ(failed->sampleTime, lastGood + 10);
  fake.result = platform::CounterRead::kOk;
  auto back = SampleAt(1'500, 90);
  EXPECT_TRUE(back->up);
  EXPECT_EQ(back->total, (TrafficPair{1'500, 90}));
}

TEST_F(SampleFiguresTest, SampleDurationIsTheTimeTheSampleTook) {
  server.readMs = 250;
  EXPECT_DOUBLE_EQ(SampleAt(1, 1)->sampleSeconds, 0.25);
}

// Sessions with every sample; open files, which change all the time on a busy
// server, once every kSamplesPerOpenFilesListing samples.
TEST_F(SampleFiguresTest, ListsWithoutNamedPipesAndNoneWhenTheyFail) {
  reader.attached = false;  // the report lists nothing then: every listing is the figures'
  fake.sessions = {{u"anna", 0}, {u"bo", 400}};
  fake.openFiles = {{u"\\PIPE\\srvsvc", u"anna"}, {u"D:\\share\\a.txt", u"anna"}};
  auto listed = SampleAt(1, 1);
  ASSERT_TRUE(listed->sessions);
  EXPECT_EQ(listed->sessions->size(), 2u);
  ASSERT_TRUE(listed->openFiles);
  ASSERT_EQ(listed->openFiles->size(), 1u);
  EXPECT_EQ(listed->openFiles->front().path, u"D:\\share\\a.txt");
  EXPECT_EQ(fake.openFileListings, 1);

  fake.openFiles.push_back({u"D:\\share\\b.txt", u"bo"});
  for (int sample = 2; sample <= kSamplesPerOpenFilesListing; ++sample) {
    auto kept = SampleAt(sample, sample);
    EXPECT_EQ(kept->openFiles->size(), 1u) << "kept from the last listing";
  }
  EXPECT_EQ(fake.openFileListings, 1);
  EXPECT_EQ(fake.sessionListings, kSamplesPerOpenFilesListing);
  EXPECT_EQ(SampleAt(100, 100)->openFiles->size(), 2u);
  EXPECT_EQ(fake.openFileListings, 2);

  fake.sessionsFail = true;
  fake.openFilesFail = true;
  std::shared_ptr<const SampleFigures> failed;
  for (int sample = 0; sample < kSamplesPerOpenFilesListing; ++sample) failed = SampleAt(200, 200);
  EXPECT_FALSE(failed->sessions);
  EXPECT_FALSE(failed->openFiles);
}

}  // namespace
