// The sampler's writes through a file layer that cuts the power at each sync
// in turn: after the next boot every file reads as it was before the write in
// flight or after it, and no write that returned success is lost.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "agent/traffic/hour_totals.h"
#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "nothing_to_replay.h"
#include "profile_files/ini_file_cache.h"
#include "profile_files/ini_profile_files.h"
#include "support/case_name.h"
#include "support/log_text.h"
#include "support/power_cut_files.h"
#include "support/temp_directory.h"
#include "support/watched_profile_files.h"

namespace {

using platform::UtcTime;

// The text of the day and hour files, each read through a fresh cache as a new start would read
// it; two states are equal only when both files match byte for byte.
struct Files {
  std::string day;
  std::string hour;
  bool operator==(const Files&) const = default;
};

struct Start {
  const char* name;
  bool filesExist;
};

// Runs every cut both over existing files and with no files at all, so that in the second case the
// first writes create each file.
const Start kStarts[] = {{"files of earlier days", true}, {"no files yet", false}};

void PrintTo(const Start& start, std::ostream* os) { *os << start.name; }

class PowerCut : public testing::TestWithParam<Start> {
 protected:
  // Lays 60 days of 48 large numbers each and 24 hours of totals, so each write lands in a large
  // file. When filesExist is false, nothing is laid.
  void Lay(const TempDirectory& directory) const {
    if (!GetParam().filesExist) return;
    std::string day = "[RidiZorivoz_day]\r\n";
    for (int d = 1; d <= 60; ++d) {
      // to_string(100 + d).substr(1) gives a two-digit day; for d=7, "107" becomes "07".
      day += "2026-10-" + std::to_string(100 + d).substr(1) + "=";
      for (int slot = 0; slot < 48; ++slot) day += std::to_string(1000000007LL * d + slot) + " ";
      day += " __\r\n";
    }
    WriteFileBytes(directory.Path(kDayFileName), day);
    std::string hour = "[RidiZorivoz_hour]\r\n";
    for (int h = 0; h < 24; ++h)
      hour += "2026-12-06 " + std::to_string(100 + h).substr(1) + "=" + std::to_string(h * 77) +
              " " + std::to_string(h * 55) + "\r\n";
    WriteFileBytes(directory.Path(kHourFileName), hour);
  }

  static Files Read(const TempDirectory& directory) {
    return {ReadThroughFreshCache(directory.Path(kDayFileName)),
            ReadThroughFreshCache(directory.Path(kHourFileName))};
  }

  // Samples every 10 s across an hour's end, which also prunes old hours.
  static void Sample(platform::ProfileFiles& files, const TempDirectory& directory) {
    platform::FakeClock clock;
    FakeLog log(clock);
    TrafficStore store{files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                       log.log};
    // The clock starts 40 s before the hour. Seven samples 10 s apart then run from 9:59:20 to
    // 10:00:20, so the hour ends between the fourth and fifth sample.
    clock.now = UtcTime(2026, 12, 7, 9, 59, 20);
    HourTotals hours(store, clock);
    for (int sample = 0; sample < 7; ++sample) {
      hours.Update(clock.now, {5000000 + sample * 123457, 7000000 + sample * 98765}, sample == 0);
      clock.now += 10;
    }
  }
};

// The first pass runs with power throughout and records the files after each write and the number
// of syncs. The second pass cuts the power at each sync in turn, with each kind of tear, and
// compares the files after reboot with the recorded states.
TEST_P(PowerCut, AtEverySyncLeavesEachFileBeforeOrAfterTheWriteInFlight) {
  // The files after each write, with power throughout.
  std::vector<Files> states;
  int syncs = 0;
  {
    TempDirectory directory;
    Lay(directory);
    states.push_back(Read(directory));
    // A cut point of 0, below the loop's first value of 1, is what the run with power throughout
    // uses.
    PowerCutFiles disk(directory.path(), 0, PowerCutFiles::Tear::kOld, 0);
    platform::posix::IniFileCache cache(disk);
    platform::posix::IniProfileFiles profile(cache);
    // The callback runs after each write. Here every write must succeed, and the files are read
    // after each one, so states[i] holds the files after write i and states[0] the laid files.
    WatchedProfileFiles files(profile, [&](bool written) {
      EXPECT_TRUE(written);
      states.push_back(Read(directory));
    });
    Sample(files, directory);
    syncs = disk.syncs();
  }
  // More than 12 writes and at least two syncs per write, so cutting at every sync reaches each
  // write more than once.
  ASSERT_GT(states.size(), 12u);
  ASSERT_GE(syncs, 2 * static_cast<int>(states.size() - 1));

  struct Cut {
    PowerCutFiles::Tear tear;
    uint32_t seed;
  };
  // Each cut point is tried with an old tear, a new tear and two seeded mixed tears.
  const Cut cuts[] = {{PowerCutFiles::Tear::kOld, 0},
                      {PowerCutFiles::Tear::kNew, 0},
                      {PowerCutFiles::Tear::kMixed, 1},
                      {PowerCutFiles::Tear::kMixed, 2}};
  for (int cutAt = 1; cutAt <= syncs; ++cutAt) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE("power cut at sync " + std::to_string(cutAt) + ", tear " +
                   std::to_string(static_cast<int>(cut.tear)) + ", seed " +
                   std::to_string(cut.seed));
      TempDirectory directory;
      Lay(directory);
      size_t writes = 0;
      size_t inFlight = 0;  // the write during which the power went
      bool inFlightReturned = false;
      {
        PowerCutFiles disk(directory.path(), cutAt, cut.tear, cut.seed);
        platform::posix::IniFileCache cache(disk);
        platform::posix::IniProfileFiles profile(cache);
        WatchedProfileFiles files(profile, [&](bool written) {
          ++writes;
          // The first callback that sees the power gone belongs to the write in flight. inFlight
          // stays 0 until then, and written records whether that write reported success.
          if (inFlight == 0 && disk.cut()) {
            inFlight = writes;
            inFlightReturned = written;
          }
        });
        Sample(files, directory);
        ASSERT_TRUE(disk.cut());
        disk.Reboot();
      }
      ASSERT_GT(inFlight, 0u) << "the power went outside a write";
      Files after = Read(directory);
      // Because states is indexed by write, write n turns states[n-1] into states[n]. For example,
      // a cut during write 3 must leave states[2] or states[3].
      const Files& before = states[inFlight - 1];
      const Files& made = states[inFlight];
      // A write that reported success must survive the reboot whole. One that failed may leave
      // each file before or after the write, but neither file torn.
      if (inFlightReturned) {
        EXPECT_EQ(after, made) << "write " << inFlight << " returned success and was lost";
      } else {
        EXPECT_TRUE(after.day == before.day || after.day == made.day)
            << "write " << inFlight << ": day file torn:\n"
            << after.day;
        EXPECT_TRUE(after.hour == before.hour || after.hour == made.hour)
            << "write " << inFlight << ": hour file torn:\n"
            << after.hour;
      }
      // Checks that recovery at reboot left no journal that a later read would apply again. This
      // rewrites both files, so it comes after the comparisons.
      ExpectNothingLeftToReplay(directory.Path(kDayFileName));
      ExpectNothingLeftToReplay(directory.Path(kHourFileName));
      // Stops at the first failing cut, so one fault is not reported again for every later sync
      // and tear.
      if (HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PowerCut, testing::ValuesIn(kStarts), CaseName());

}  // namespace
