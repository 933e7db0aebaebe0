// The sampler run over several simulated days on 2-second ticks, with scripted
// traffic, across midnights, a month end and daylight-saving changes, and the
// store on real profile files: afterwards the day and hour records hold
// exactly the traffic generated, less the one interval a counter reset loses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agent/traffic/traffic_sampler.h"
#include "agent/traffic/traffic_store.h"
#include "fake_file_server.h"
#include "fake_profile_files.h"
#include "fake_zone_clock.h"
#include "support/case_name.h"
#include "support/log_text.h"
#include "support/recording_console.h"
#include "support/temp_directory.h"
#include "support/traffic_parts.h"

namespace {

constexpr const char* kDaySection = "RidiZorivoz_day";
constexpr const char* kHourSection = "RidiZorivoz_hour";
using platform::UtcTime;
using Pair = std::pair<int64_t, int64_t>;

// A fixed pseudo-random sequence (xorshift64*), the same on every platform.
class Script {
 public:
  uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // 0 to limit - 1; about one tick in eight is quiet.
  int64_t Amount(uint64_t limit) {
    uint64_t value = Next();
    return value % 8 == 0 ? 0 : static_cast<int64_t>((value >> 8) % limit);
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

Pair& operator+=(Pair& a, Pair b) {
  a.first += b.first;
  a.second += b.second;
  return a;
}

// The keys of a section's records, in file order.
std::vector<std::string> RecordKeys(platform::ProfileFiles& files, const char* section,
                                    const std::string& file) {
  std::vector<std::string> keys;
  for (const platform::ProfileEntry& entry : files.ReadSection(section, file))
    keys.push_back(entry.key);
  return keys;
}

struct SimulationCase {
  const char* name;
  bool switchingZone;  // Central European rules, else UTC
  bool realFiles;      // else profile files in memory: real files sync every write
  int64_t start;       // on a multiple of 10 seconds
  int64_t end;         // likewise
  int64_t reset;       // the tick at which the server restarts, mid-hour
};

void PrintTo(const SimulationCase& c, std::ostream* os) { *os << c.name; }

class TrafficSimulation : public testing::TestWithParam<SimulationCase> {
 protected:
  TrafficSimulation() {
    // No reader ever attaches: the console takes nothing, no forced samples.
    console.attached = false;
    clock.utc.now = GetParam().start;
  }

  platform::ProfileFiles& Files(platform::ProfileFiles& memory) {
    return GetParam().realFiles ? *diskFiles : memory;
  }

  Pair Counters() { return {fake.sent, fake.received}; }

  void SampleTraffic() { parts.sampler.Tick(); }
  std::string DrainLog() { return log.Drain(); }

  void SetCounters(Pair counters) { fake.SetByteCounters(counters.first, counters.second); }

  // "YYYY-MM-DD HH" of the local hour that a time falls in.
  std::string LocalHourKey(int64_t time) {
    platform::LocalTime local = clock.ToLocalTime(time);
    char key[32];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d %02d", local.year, local.month, local.day,
                  local.hour);
    return key;
  }

  TempDirectory directory;
  platform::FakeZoneClock clock{GetParam().switchingZone ? 3600 : 0,
                                GetParam().switchingZone ? platform::CentralEurope2026()
                                                         : std::vector<platform::OffsetChange>{}};
  platform::FakeProfileFiles memoryFiles;
  std::unique_ptr<platform::ProfileFiles> diskFiles = platform::CreateSystemProfileFiles();
  FakeLog log{clock};
  RecordingConsole console;
  platform::FakeFileServer fake;
  platform::FakeFileServer& server = fake;
  TrafficParts parts{Files(memoryFiles), clock, directory, server, log.log, console};
};

TEST_P(TrafficSimulation, RecordsHoldExactlyTheTrafficOfEachLocalHour) {
  const SimulationCase& c = GetParam();
  Script script;
  SetCounters({5'000'000'000, 7'000'000'000});  // beyond 32 bits
  SampleTraffic();
  ASSERT_EQ(server.statisticsReads, 1);

  // Traffic of each tick goes to the local hour that its 2 seconds lie in. The
  // sampler credits a sample's interval to the hour the interval lies in, as
  // samples fall on whole 10 seconds; the interval in which the counters went
  // back is credited to no hour: the hour carries on from the sample before.
  std::map<std::string, Pair> generated;  // by local hour key, credited only
  std::map<std::string, Pair> pending;    // since the last sample
  Pair total{0, 0};
  Pair lost{0, 0};
  bool resetSinceSample = false;
  int samples = 1;
  while (clock.Now() < c.end) {
    int64_t tickEnd = clock.Now() + 2;
    Pair traffic{script.Amount(400'000), script.Amount(90'000)};
    Pair counters = Counters();
    if (tickEnd == c.reset) {
      // smbd restarts within the tick: the counters begin again from a small
      // value, which is traffic after the restart.
      Pair after{1'234, 567};
      traffic += after;
      SetCounters(after);
      resetSinceSample = true;
    } else {
      SetCounters({counters.first + traffic.first, counters.second + traffic.second});
    }
    pending[LocalHourKey(tickEnd - 1)] += traffic;
    total += traffic;

    clock.Advance(2000);
    int before = server.statisticsReads;
    SampleTraffic();
    if (server.statisticsReads == before) continue;
    ++samples;
    for (const auto& [key, pair] : pending) (resetSinceSample ? lost : generated[key]) += pair;
    pending.clear();
    resetSinceSample = false;
  }
  ASSERT_TRUE(pending.empty()) << "the run ends on a sample";
  EXPECT_EQ(samples, (c.end - c.start) / 10 + 1);
  EXPECT_NE(lost, Pair(0, 0)) << "the reset fell in the run";
  std::string logged = DrainLog();
  size_t wentBack = logged.find(" server counters went back");
  EXPECT_NE(wentBack, std::string::npos);
  EXPECT_EQ(wentBack, logged.rfind(" server counters went back")) << "only once";

  // Every day record, slot by slot, and their sum.
  const TrafficStore& store = parts.store;
  Pair credited{0, 0};
  for (const auto& [key, pair] : generated) credited += pair;
  EXPECT_EQ(credited, Pair(total.first - lost.first, total.second - lost.second));
  Pair daySum{0, 0};
  std::vector<std::string> dayKeys = RecordKeys(Files(memoryFiles), kDaySection, store.dayFile());
  for (const std::string& dayKey : dayKeys) {
    DayValues values = store.DayValuesOf(dayKey);
    for (int hour = 0; hour < 24; ++hour) {
      char hourText[8];
      std::snprintf(hourText, sizeof hourText, " %02d", hour);
      auto found = generated.find(dayKey + hourText);
      Pair expected = found == generated.end() ? Pair(0, 0) : found->second;
      EXPECT_EQ(Pair(values[2 * hour], values[2 * hour + 1]), expected) << dayKey << hourText;
    }
    TrafficPair sum = store.DaySum(dayKey);
    daySum += Pair(sum.sent, sum.received);
  }
  EXPECT_EQ(daySum, credited) << "nothing lost or counted twice";
  std::map<std::string, int> days;
  for (const auto& [key, pair] : generated) days[key.substr(0, 10)] = 1;
  EXPECT_EQ(dayKeys.size(), days.size()) << "a record for each day of the run";

  // The hour records the sampler kept.
  std::vector<std::string> hourKeys =
      RecordKeys(Files(memoryFiles), kHourSection, store.hourFile());
  EXPECT_GE(hourKeys.size(), std::min<size_t>(generated.size(), 24)) << "a day's hours kept";
  for (const std::string& hourKey : hourKeys) {
    TrafficPair hour = store.HourRecord(hourKey);
    auto found = generated.find(hourKey);
    ASSERT_NE(found, generated.end()) << hourKey;
    EXPECT_EQ(Pair(hour.sent, hour.received), found->second) << hourKey;
  }
  EXPECT_EQ(hourKeys.back(), LocalHourKey(c.end - 1)) << "the running hour";
}

// Spring: the 23-hour Sunday 29 March and the month end on 31 March. Autumn:
// the 25-hour Sunday 25 October, whose local 02 hour comes twice. The runs of
// several days keep the files in memory: real files sync on every write.
INSTANTIATE_TEST_SUITE_P(
    TrafficSim, TrafficSimulation,
    testing::Values(
        SimulationCase{"SpringUtc", false, false, UtcTime(2026, 3, 28, 20, 0, 0),
                       UtcTime(2026, 4, 1, 4, 30, 0), UtcTime(2026, 3, 30, 14, 23, 36)},
        SimulationCase{"SpringSwitchingZone", true, false, UtcTime(2026, 3, 28, 20, 0, 0),
                       UtcTime(2026, 4, 1, 4, 30, 0), UtcTime(2026, 3, 30, 14, 23, 36)},
        SimulationCase{"AutumnUtc", false, false, UtcTime(2026, 10, 24, 20, 0, 0),
                       UtcTime(2026, 10, 27, 4, 30, 0), UtcTime(2026, 10, 25, 1, 23, 36)},
        SimulationCase{"AutumnSwitchingZone", true, false, UtcTime(2026, 10, 24, 20, 0, 0),
                       UtcTime(2026, 10, 27, 4, 30, 0), UtcTime(2026, 10, 25, 1, 23, 36)},
        // The twice-coming hour on real files, kept short.
        SimulationCase{"AutumnSwitchingZoneRealFiles", true, true, UtcTime(2026, 10, 24, 23, 50, 0),
                       UtcTime(2026, 10, 25, 1, 30, 0), UtcTime(2026, 10, 25, 1, 23, 36)}),
    CaseName());

}  // namespace
