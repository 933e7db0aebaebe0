// The sampler on a fake clock and a scripted file server, with the store on
// real profile files: our INI layer natively, the Windows calls under Wine.
#include "agent/traffic/traffic_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "fake_file_server.h"
#include "support/case_name.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"
#include "support/traffic_parts.h"
#include "support/watched_profile_files.h"

namespace {

using platform::UtcTime;
using Pair = std::pair<int64_t, int64_t>;

// The opening words of each full report and the label of each ten-second line; counting them in
// the reader's text tells how many of each went out.
constexpr const char* kReportHead = "Disk traffic over network";
constexpr const char* kTenSecondLabel = "10sec : ";

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one past each match start, so overlapping matches are counted too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TrafficSamplerTest : public testing::Test {
 protected:
  TrafficSamplerTest() {
    reader_.attached = false;  // until a test attaches it
    // Mid-hour, so the hour key is 2026-12-07 09 unless a test moves the clock.
    clock.now = UtcTime(2026, 12, 7, 9, 30, 0);
  }

  // A console that the sampler does not see arrive: no forced sample.
  void AttachQuietly() {
    // Probing while attached lets the console see the reader outside a sampler tick, and Clear
    // drops what attaching wrote, so the reader's text starts with sampler output.
    reader_.attached = true;
    parts.console.Probe();
    reader_.Clear();
  }

  void SetCounters(int64_t sent, int64_t received) { fake.SetByteCounters(sent, received); }

  void Add(int64_t sent, int64_t received) {
    // Adds to the fake's current byte counters; they grow unless a test sets them lower.
    SetCounters(fake.sent + sent, fake.received + received);
  }

  void SampleTraffic() { parts.sampler.Tick(); }

  std::string DrainLog() { return log.Drain(); }

  // One quiet 2-second tick of the main loop; true when it took a sample.
  bool Tick() {
    // Two seconds on the fake clock; a sample is recognised by the fake server's statistics read
    // count rising, not by any output.
    clock.Advance(2000);
    int before = server.statisticsReads;
    SampleTraffic();
    return server.statisticsReads != before;
  }

  // The seconds after origin at which the ticks until then sampled.
  std::vector<int64_t> TickUntil(int64_t origin, int64_t until, Pair perTick = {0, 0}) {
    // Traffic is added before each tick, so a sample credits every tick since the previous one;
    // the loop runs until now reaches origin + until, so a tick landing exactly there is included.
    std::vector<int64_t> sampled;
    while (clock.now < origin + until) {
      Add(perTick.first, perTick.second);
      if (Tick()) sampled.push_back(clock.now - origin);
    }
    return sampled;
  }

  Pair Hour(const std::string& hourKey) {
    TrafficPair traffic = parts.store.HourRecord(hourKey);
    return {traffic.sent, traffic.received};
  }

  Pair Slot(const std::string& dayKey, int hour) {
    DayValues values = parts.store.DayValuesOf(dayKey);
    // The day record holds a sent/received pair per hour: hour h sits at indices 2h and 2h+1.
    return {values[2 * hour], values[2 * hour + 1]};
  }

  // The value text of a record; empty when there is none.
  std::string Record(const std::string& path, const std::string& key) {
    for (const std::string& line : FileLines(path))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
  }

  std::vector<std::string> HourKeys() {
    std::vector<std::string> keys;
    for (const std::string& line : FileLines(directory.Path(kHourFileName)))
      if (line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
    // Sorted, so the comparison below ignores the file's order.
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  void WriteHourFile(const std::string& records) {
    // Replaces the whole hour file, so the store starts from exactly these records.
    WriteFileBytes(directory.Path(kHourFileName), "[RidiZorivoz_hour]\r\n" + records);
  }

  TempDirectory directory;
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeFileServer fake;
  // server and fake name the same object; TrafficParts and Tick use server, the scripting uses
  // fake.
  platform::FakeFileServer& server = fake;
  RecordingConsole reader_;  // what an attached reader has received
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  // The members parts is given are declared above it, so they exist before it is built.
  TrafficParts parts{*files, clock, directory, server, log.log, reader_};
};

TEST_F(TrafficSamplerTest, FirstTickSamplesAtOnceAndReportsWithoutATenSecondLine) {
  AttachQuietly();
  SetCounters(1'000'000, 50'000);
  SampleTraffic();
  // The very first tick reads the counters at once, with no ten-second wait; having no previous
  // sample, it writes the report but no ten-second line.
  EXPECT_EQ(server.statisticsReads, 1);
  EXPECT_EQ(reader_.text.rfind(kReportHead, 0), 0u) << reader_.text;
  EXPECT_EQ(Occurrences(reader_.text, kTenSecondLabel), 0);
  // The first sample is the baseline: the hour's record starts at 0 0, and the day record gets
  // twenty zeros, a pair for each hour 0 to 9.
  EXPECT_EQ(Hour("2026-12-07 09"), Pair(0, 0));
  EXPECT_EQ(Record(directory.Path(kDayFileName), "2026-12-07"),
            "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0  __");
  EXPECT_FALSE(Tick()) << "the next tick is 2 seconds later";
}

TEST_F(TrafficSamplerTest, FirstSampleWritesNoTenSecondLineButBecomesThePrevious) {
  AttachQuietly();
  server.sessions = {{u"a", 0}};
  SetCounters(1'000, 2'000);
  SampleTraffic();
  EXPECT_EQ(Occurrences(reader_.text, kTenSecondLabel), 0);
  // No ten-second line means no session listing either.
  EXPECT_EQ(server.sessionListings, 0);
  reader_.Clear();
  Add(5, 5);
  TickUntil(clock.now, 10);
  // The 5 bytes added after the first sample make up the line at 10 s, measured from that sample.
  EXPECT_EQ(reader_.text, "10sec :           5 a\n");
}

TEST_F(TrafficSamplerTest, SamplesEveryTenSecondsAndReportsEveryTwelfthSample) {
  int64_t start = clock.now;
  // The first sample happens detached; attaching quietly afterwards forces nothing.
  SampleTraffic();
  AttachQuietly();
  std::vector<int64_t> expected;
  for (int64_t second = 10; second <= 240; second += 10) expected.push_back(second);
  // 100 bytes per 2-second tick gives 500 per sample, at 10, 20 up to 240 s: 24 samples.
  EXPECT_EQ(TickUntil(start, 240, {100, 1}), expected);
  EXPECT_EQ(Occurrences(reader_.text, "10sec :         500"), 24);
  size_t firstReport = reader_.text.find(kReportHead);
  size_t secondReport = reader_.text.find(kReportHead, firstReport + 1);
  ASSERT_NE(secondReport, std::string::npos);
  // Twelve lines precede each report and none follow the second, which comes right after the 24th
  // line in the same sample.
  EXPECT_EQ(Occurrences(reader_.text.substr(0, firstReport), kTenSecondLabel), 12);
  EXPECT_EQ(
      Occurrences(reader_.text.substr(firstReport, secondReport - firstReport), kTenSecondLabel),
      12);
  EXPECT_EQ(Occurrences(reader_.text.substr(secondReport), kTenSecondLabel), 0);
  // 120 ticks of 100 sent and 1 received: 12,000 and 120, in the hour record and in slot 9 alike.
  EXPECT_EQ(Hour("2026-12-07 09"), Pair(12'000, 120));
  EXPECT_EQ(Slot("2026-12-07", 9), Pair(12'000, 120));
}

TEST_F(TrafficSamplerTest, AttachingConsoleForcesASampleAndAReportAfterTheTenSecondLine) {
  int64_t start = clock.now;
  SampleTraffic();
  EXPECT_FALSE(Tick());
  reader_.attached = true;
  Add(4'000, 10);
  EXPECT_TRUE(Tick()) << "4 seconds after the last sample";
  const std::string& text = reader_.text;
  // Attaching writes a newline first; the forced sample's line then carries 4,000, and the report
  // follows that line.
  EXPECT_EQ(text.rfind("\n10sec :       4,000", 0), 0u) << text;
  EXPECT_EQ(Occurrences(text, kTenSecondLabel), 1);
  EXPECT_GT(text.find(kReportHead), text.find(kTenSecondLabel));
  // The schedule restarts from the forced sample at 4 s, so later samples fall at 14 and 24 and no
  // second report is due.
  EXPECT_EQ(TickUntil(start, 26), (std::vector<int64_t>{14, 24}));
  EXPECT_EQ(Occurrences(text, kReportHead), 1);
}

TEST_F(TrafficSamplerTest, LogsWhereTheCountersComeFromWhenThatChanges) {
  int64_t start = clock.now;
  fake.counterSource = "the profile database";
  SampleTraffic();
  TickUntil(start, 30);
  fake.counterSource = "smbstatus -P (the profile database is unreadable)";
  TickUntil(start, 50);
  std::string logged = DrainLog();
  // Each source is logged once, when it first appears or changes, not on every sample.
  EXPECT_EQ(Occurrences(logged, " counters: the profile database\n"), 1) << logged;
  EXPECT_EQ(Occurrences(logged, " counters: smbstatus -P (the profile database is unreadable)"), 1);
}

TEST_F(TrafficSamplerTest, AnIdleServerLeavesTheDataFilesAlone) {
  int writes = 0;
  // Every profile write through the wrapper bumps writes; reads are counted by the wrapper itself.
  WatchedProfileFiles counting(*files, [&](bool) { ++writes; });
  // A second set of parts on the counting wrapper, sharing directory, clock, server and reader.
  TrafficParts idle{counting, clock, directory, server, log.log, reader_};
  int64_t start = clock.now;
  SetCounters(1'000'000, 50'000);
  idle.sampler.Tick();
  int afterFirst = writes;
  int readsAfterFirst = counting.reads;
  EXPECT_GT(afterFirst, 0) << "the first sample writes the hour's record and slot";
  // 25 further samples, at 10 to 250 s, with the counters unchanged.
  for (int64_t until = 10; until <= 250; until += 10) {
    while (clock.now < start + until) clock.Advance(2000);
    idle.sampler.Tick();
  }
  EXPECT_EQ(writes, afterFirst) << "nothing moved, nothing written";
  EXPECT_EQ(counting.reads, readsAfterFirst) << "no reader: no report summed from the files";

  Add(0, 1);
  clock.Advance(10'000);
  idle.sampler.Tick();
  EXPECT_EQ(writes, afterFirst + 2) << "a byte moved: the hour's record and its slot";
  EXPECT_EQ(idle.store.HourRecord("2026-12-07 09").received, 1);
}

struct FailureCase {
  const char* name;
  platform::CounterRead result;
  uint32_t systemStatus;
  // The code expected in the log and the line: the result's own code when systemStatus is 0,
  // otherwise systemStatus itself.
  int32_t printed;
  const char* line;
};

class TrafficSamplerFailure : public TrafficSamplerTest,
                              public testing::WithParamInterface<FailureCase> {};

TEST_P(TrafficSamplerFailure, EveryTenSecondsALineAndALogEntryAndTheDataStays) {
  const FailureCase& c = GetParam();
  WriteHourFile("2026-12-07 09=5000 300\r\n");
  WriteFileBytes(directory.Path(kDayFileName), "[RidiZorivoz_day]\r\n2026-12-07=1 2  __\r\n");
  std::string hourFile = ReadFileBytes(directory.Path(kHourFileName));
  std::string dayFile = ReadFileBytes(directory.Path(kDayFileName));
  int64_t start = clock.now;
  fake.result = c.result;
  fake.systemStatus = c.systemStatus;
  reader_.attached = true;  // the first tick's forced report waits for a successful sample
  SampleTraffic();
  // Failed samples still keep the ten-second schedule: at 0 and 10, none more by 18.
  EXPECT_EQ(TickUntil(start, 18), (std::vector<int64_t>{10}));
  // The attach newline, then one error line per failed sample; each failure also logs the printed
  // code once.
  EXPECT_EQ(reader_.text, "\n" + std::string(c.line) + c.line);
  EXPECT_EQ(Occurrences(DrainLog(), " NetStatisticsGet error = " + std::to_string(c.printed)), 2);
  // A failed read rewrites neither file: both keep the bytes written above.
  EXPECT_EQ(ReadFileBytes(directory.Path(kHourFileName)), hourFile);
  EXPECT_EQ(ReadFileBytes(directory.Path(kDayFileName)), dayFile);

  fake.result = platform::CounterRead::kOk;
  SetCounters(1'000'000, 50'000);
  reader_.Clear();
  // The sample at 20 s succeeds and counts as the first: it writes the due report, no ten-second
  // line, and takes 5,000 300 from the hour's record.
  EXPECT_EQ(TickUntil(start, 20), (std::vector<int64_t>{20}));
  EXPECT_EQ(reader_.text.rfind(kReportHead, 0), 0u) << "still the first sample, report due";
  EXPECT_EQ(Occurrences(reader_.text, kTenSecondLabel), 0);
  EXPECT_EQ(Hour("2026-12-07 09"), Pair(5'000, 300));
}

INSTANTIATE_TEST_SUITE_P(
    TrafficSampler, TrafficSamplerFailure,
    testing::Values(
        FailureCase{"ServerStopped", platform::CounterRead::kServerStopped, 0, 2114,
                    "Error: NetStatisticsGet=2114 ..The Server service is not started\n"},
        FailureCase{"ServerStoppedWithItsOwnStatus", platform::CounterRead::kServerStopped, 2114,
                    2114, "Error: NetStatisticsGet=2114 ..The Server service is not started\n"},
        FailureCase{"SambaNotCounting", platform::CounterRead::kNotCounting, 0, 50,
                    "Error: NetStatisticsGet=50 ..Samba counts no bytes: set \"smbd profiling "
                    "level = count\" in smb.conf and restart smbd\n"},
        FailureCase{"ReadFailed", platform::CounterRead::kFailed, 0, 2140,
                    "Error: NetStatisticsGet=2140\n"},
        FailureCase{"OtherStatus", platform::CounterRead::kFailed, 53, 53,
                    "Error: NetStatisticsGet=53\n"}),
    CaseName());

struct RestartCase {
  const char* name;
  const char* hourRecords;
  Pair baseline;
  Pair atStart;
  Pair afterTraffic;
};

class TrafficSamplerRestart : public TrafficSamplerTest,
                              public testing::WithParamInterface<RestartCase> {};

TEST_P(TrafficSamplerRestart, HourContinuesFromItsRecord) {
  const RestartCase& c = GetParam();
  WriteHourFile(c.hourRecords);
  SetCounters(1'000'000, 50'000);
  SampleTraffic();
  // The baseline is the counters minus the stored hour, 1,000,000 - 5,000 = 995,000 and 50,000 -
  // 300 = 49,700, so the hour resumes from its record; with no record for hour 09 the baseline is
  // the counters themselves.
  TrafficPair base = parts.sampler.hours().baseline();
  EXPECT_EQ(Pair(base.sent, base.received), c.baseline);
  EXPECT_EQ(Hour("2026-12-07 09"), c.atStart);
  Add(2'000, 100);
  TickUntil(clock.now, 10);
  EXPECT_EQ(Hour("2026-12-07 09"), c.afterTraffic);
  // The 2,000 and 100 added land on top of the resumed figures, in the record and in slot 9 alike.
  EXPECT_EQ(Slot("2026-12-07", 9), c.afterTraffic);
}

INSTANTIATE_TEST_SUITE_P(TrafficSampler, TrafficSamplerRestart,
                         testing::Values(RestartCase{"RecordOfTheHour",
                                                     "2026-12-07 09=5000 300\r\n",
                                                     {995'000, 49'700},
                                                     {5'000, 300},
                                                     {7'000, 400}},
                                         RestartCase{"NoRecordOfTheHour",
                                                     "2026-12-07 08=5000 300\r\n",
                                                     {1'000'000, 50'000},
                                                     {0, 0},
                                                     {2'000, 100}}),
                         CaseName());

// Where the clock starts, when the hour changes, and the keys and slots the traffic before and
// after the change must land in.
struct HourChangeCase {
  const char* name;
  int64_t start;
  int64_t change;  // the first sample in the new hour
  const char* finishedHour;
  const char* finishedDay;
  int finishedSlot;
  bool finishedRecordKept;  // pruned when more than a day old
  const char* newHour;
  const char* newDay;
  int newSlot;
};

class TrafficSamplerHourChange : public TrafficSamplerTest,
                                 public testing::WithParamInterface<HourChangeCase> {};

TEST_P(TrafficSamplerHourChange, TrafficUpToTheFirstSampleAfterItStaysWithTheFinishedHour) {
  const HourChangeCase& c = GetParam();
  clock.now = c.start;
  SetCounters(10'000'000, 1'000'000);
  // Samples at start and 10 s later credit 1,000 and 10.
  SampleTraffic();
  Add(1'000, 10);
  TickUntil(c.start, 10);
  Add(300, 3);
  // The next tick lands exactly on the change, and that sample's 300 and 3 still go to the
  // finished hour, making 1,300 and 13.
  clock.now = c.change - 2;
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Hour(c.finishedHour), c.finishedRecordKept ? Pair(1'300, 13) : Pair(0, 0));
  EXPECT_EQ(Slot(c.finishedDay, c.finishedSlot), Pair(1'300, 13));
  // The new hour's record is empty as of the sample that opened it.
  EXPECT_EQ(Hour(c.newHour), Pair(0, 0));
  Add(50, 5);
  TickUntil(c.change, 10);
  EXPECT_EQ(Hour(c.newHour), Pair(50, 5));
  EXPECT_EQ(Slot(c.newDay, c.newSlot), Pair(50, 5));
  EXPECT_EQ(Slot(c.finishedDay, c.finishedSlot), Pair(1'300, 13)) << "not dropped by later writes";
  TrafficPair finishedDay = parts.store.DaySum(c.finishedDay);
  TrafficPair newDay = parts.store.DaySum(c.newDay);
  // Across midnight the two days are summed; otherwise one day holds both: 1,300 + 50 = 1,350.
  EXPECT_EQ(c.finishedDay == std::string(c.newDay) ? newDay.sent : finishedDay.sent + newDay.sent,
            1'350)
      << "nothing lost or counted twice";
}

INSTANTIATE_TEST_SUITE_P(
    TrafficSampler, TrafficSamplerHourChange,
    testing::Values(
        HourChangeCase{"NextHour", UtcTime(2026, 12, 7, 9, 59, 40), UtcTime(2026, 12, 7, 10, 0, 0),
                       "2026-12-07 09", "2026-12-07", 9, true, "2026-12-07 10", "2026-12-07", 10},
        HourChangeCase{"Midnight", UtcTime(2026, 12, 7, 23, 59, 40), UtcTime(2026, 12, 8, 0, 0, 0),
                       "2026-12-07 23", "2026-12-07", 23, true, "2026-12-08 00", "2026-12-08", 0},
        HourChangeCase{"ResumedDaysLaterAtTheSameHourOfDay", UtcTime(2026, 12, 7, 9, 20, 0),
                       UtcTime(2026, 12, 10, 9, 20, 20), "2026-12-07 09", "2026-12-07", 9, false,
                       "2026-12-10 09", "2026-12-10", 9}),
    CaseName());

struct CounterFallCase {
  const char* name;
  int64_t start;
  const char* runningHour;  // after the fall
  Pair runningAfterFall;
};

class TrafficSamplerCounterFall : public TrafficSamplerTest,
                                  public testing::WithParamInterface<CounterFallCase> {};

TEST_P(TrafficSamplerCounterFall, HourCarriesOnFromItsTotals) {
  const CounterFallCase& c = GetParam();
  clock.now = c.start;
  SetCounters(1'000'000, 80'000);
  SampleTraffic();
  AttachQuietly();
  Add(5'000, 300);
  TickUntil(c.start, 10);
  ASSERT_EQ(Hour("2026-12-07 09"), Pair(5'000, 300));

  // The drop to 200 and 20 is logged once as going back and the new counts are not credited, so
  // the hour keeps 5,000 and 300.
  SetCounters(200, 20);  // the server restarted
  TickUntil(c.start, 20);
  EXPECT_EQ(Hour("2026-12-07 09"), Pair(5'000, 300));
  EXPECT_EQ(Hour(c.runningHour), c.runningAfterFall);
  EXPECT_EQ(Occurrences(DrainLog(), " server counters went back"), 1);

  Add(700, 7);
  // Growth after the fall is credited from the new low: 700 and 7.
  TickUntil(c.start, 30);
  EXPECT_EQ(Hour(c.runningHour),
            Pair(c.runningAfterFall.first + 700, c.runningAfterFall.second + 7));
  // The fall sample prints 0, never a negative difference.
  EXPECT_EQ(Occurrences(reader_.text, "10sec :           0"), 1) << reader_.text;
  EXPECT_EQ(Occurrences(reader_.text, "10sec :         700"), 1);
  EXPECT_EQ(reader_.text.find('-'), std::string::npos) << "no figure negative";
}

// From 09:59:40 the fall sample is the one at 10:00:00, so it opens hour 10 at zero and leaves
// hour 09 untouched.
INSTANTIATE_TEST_SUITE_P(
    TrafficSampler, TrafficSamplerCounterFall,
    testing::Values(
        CounterFallCase{"MidHour", UtcTime(2026, 12, 7, 9, 30, 0), "2026-12-07 09", {5'000, 300}},
        CounterFallCase{
            "AtAnHourChange", UtcTime(2026, 12, 7, 9, 59, 40), "2026-12-07 10", {0, 0}}),
    CaseName());

// Counters that fall while the server says whether they began again.
struct EpochCase {
  const char* name;
  // The epoch the server reports after the fall; 0 stands for a server that cannot tell.
  uint64_t epochAfter;
  Pair countersAfter;  // the counters after the fall
  Pair hourAfterFall;
  bool wentBack;
  Pair hourAtEnd;  // after 1,100,000 and 90,000 more
};

class TrafficSamplerEpoch : public TrafficSamplerTest,
                            public testing::WithParamInterface<EpochCase> {};

TEST_P(TrafficSamplerEpoch, OnlyCountersBegunAgainAreAReset) {
  const EpochCase& c = GetParam();
  int64_t start = clock.now;
  // The epoch stays 7 through the first two samples, so they are ordinary growth.
  fake.epoch = 7;
  SetCounters(1'000'000, 80'000);
  SampleTraffic();
  AttachQuietly();
  Add(5'000, 300);
  TickUntil(start, 10);
  ASSERT_EQ(Hour("2026-12-07 09"), Pair(5'000, 300));

  fake.epoch = c.epochAfter;
  SetCounters(c.countersAfter.first, c.countersAfter.second);
  TickUntil(start, 20);
  EXPECT_EQ(Hour("2026-12-07 09"), c.hourAfterFall);
  EXPECT_EQ(Occurrences(DrainLog(), " server counters went back"), c.wentBack ? 1 : 0);

  Add(1'100'000, 90'000);
  TickUntil(start, 30);
  EXPECT_EQ(Hour("2026-12-07 09"), c.hourAtEnd);
  EXPECT_EQ(reader_.text.find('-'), std::string::npos) << "no figure negative";
}

// Traced: with the same epoch the fall is ignored and later growth counts from the old highs
// 1,005,000 and 80,300, so 2,000,000 - 1,005,000 + 5,000 = 1,000,000; a new epoch credits the new
// counts whole, 5,000 + 200 = 5,200 or 5,000 + 2,000,000; epoch 0 credits nothing for the fall, so
// 1,100,000 more ends at 1,105,000.
INSTANTIATE_TEST_SUITE_P(
    TrafficSampler, TrafficSamplerEpoch,
    testing::Values(
        // The counts of a process are missing for good: they are not taken for a
        // reset, so they are not counted a second time when they come back.
        EpochCase{"LowerWithTheSameEpoch",
                  7,
                  {900'000, 80'000},
                  {5'000, 300},
                  false,
                  {1'000'000, 90'000}},
        // A new epoch: whatever the new counters hold was moved since then.
        EpochCase{"BegunAgain", 8, {200, 20}, {5'200, 320}, true, {1'105'200, 90'320}},
        EpochCase{"BegunAgainAndAlreadyHigher",
                  8,
                  {2'000'000, 90'000},
                  {2'005'000, 90'300},
                  true,
                  {3'105'000, 180'300}},
        // Where the server cannot tell, a fall is a reset whose new counts are
        // not credited.
        EpochCase{"UnknownEpoch", 0, {200, 20}, {5'000, 300}, true, {1'105'000, 90'300}}),
    CaseName());

struct SetBackCase {
  const char* name;
  int64_t seconds;
};

class TrafficSamplerClockSetBack : public TrafficSamplerTest,
                                   public testing::WithParamInterface<SetBackCase> {};

TEST_P(TrafficSamplerClockSetBack, SamplesAtOnceThenEveryTenSeconds) {
  // Hour 09 holds 4,000 and 100; the first sample at 10:30 starts hour 10 from the counters.
  WriteHourFile("2026-12-07 09=4000 100\r\n");
  clock.now = UtcTime(2026, 12, 7, 10, 30, 0);
  SetCounters(1'000'000, 50'000);
  SampleTraffic();
  Add(10, 1);
  EXPECT_FALSE(Tick());
  // Set back by 5 s the clock reads 10:29:57, before the first sample; by an hour it reads
  // 09:30:02, back in hour 09.
  clock.now -= GetParam().seconds;
  Add(20, 2);
  EXPECT_TRUE(Tick()) << "the clock is behind the last sample time";
  int64_t setBack = clock.now;
  // The schedule restarts from the set-back sample: ticks at 2 to 14 s add 30 each, and only the
  // sample at 10 s credits them, 5 × 30 = 150.
  EXPECT_EQ(TickUntil(setBack, 14, {30, 3}), (std::vector<int64_t>{10}));
  Pair sum = {Hour("2026-12-07 09").first + Hour("2026-12-07 10").first,
              Hour("2026-12-07 09").second + Hour("2026-12-07 10").second};
  // 4,000 stored, 10 + 20 at the set-back sample and 150 after, however the two hours split them;
  // received 100 + 3 + 15.
  EXPECT_EQ(sum, Pair(4'000 + 30 + 150, 100 + 3 + 15)) << "nothing lost or counted twice";
}

INSTANTIATE_TEST_SUITE_P(TrafficSampler, TrafficSamplerClockSetBack,
                         testing::Values(SetBackCase{"FiveSeconds", 5},
                                         SetBackCase{"OneHour", 3600}),
                         CaseName());

// The main loop sleeps for what MsUntilDue says, so it must never sleep past a
// due sample, whatever the wall clock did meanwhile.
TEST_F(TrafficSamplerTest, TimeUntilTheNextSampleFollowsTheTickCountAndTheWallClock) {
  struct Case {
    const char* name;
    int64_t advanceMs;  // after a sample, on both clocks
    int64_t wallShift;  // then the wall clock alone, in seconds
    uint32_t untilDue;  // ms
  } cases[] = {
      {"before any sample", -1, 0, 0},
      {"just sampled", 0, 0, 10000},
      {"3.5 s later", 3500, 0, 6500},
      {"ten seconds later", 10000, 0, 0},
      {"wall clock set forward past the interval", 2000, 30, 0},
      {"wall clock set back behind the sample", 2000, -5, 0},
      {"wall clock set back less than the time since", 10000, -4, 4000},
  };
  // Traced: 2 s after a sample, a wall clock 30 s ahead and one 5 s behind the sample both make it
  // due now; 10 s after, a wall clock set back 4 s is 6 s past the sample, and 4,000 ms are
  // expected though the tick count already shows 10 s.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh parts per case so the sampler starts anew; the clock keeps running across cases.
    TrafficParts fresh{*files, clock, directory, server, log.log, reader_};
    if (c.advanceMs >= 0) {
      fresh.sampler.Tick();
      clock.Advance(c.advanceMs);
    }
    clock.now += c.wallShift;
    EXPECT_EQ(fresh.sampler.MsUntilDue(), c.untilDue);
  }
}

TEST_F(TrafficSamplerTest, HourChangeKeepsTheHourRecordsFromTheSameHourADayBefore) {
  // Four records of the previous day around hour 09, and one of the current hour.
  WriteHourFile(
      "2026-12-06 08=1 1\r\n2026-12-06 09=2 2\r\n2026-12-06 10=3 3\r\n2026-12-06 11=4 4\r\n"
      "2026-12-07 09=5 5\r\n");
  clock.now = UtcTime(2026, 12, 7, 9, 59, 50);
  SampleTraffic();
  EXPECT_EQ(HourKeys().size(), 5u) << "the first sample prunes nothing";
  TickUntil(clock.now, 10);
  // The sample at 10:00:00 opens hour 10 and drops records older than the same hour a day before:
  // 06 08 and 06 09 go, 06 10 onward stay.
  EXPECT_EQ(HourKeys(), (std::vector<std::string>{"2026-12-06 10", "2026-12-06 11", "2026-12-07 09",
                                                  "2026-12-07 10"}));
}

}  // namespace
