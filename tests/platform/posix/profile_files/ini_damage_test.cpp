// Data files past the bounds of a sane profile file: never parsed into memory,
// never written, and named once in the activity log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "agent/traffic/hour_totals.h"
#include "agent/traffic/traffic_store.h"
#include "fake_clock.h"
#include "profile_files/ini_file_cache.h"
#include "profile_files/ini_profile_files.h"
#include "support/case_name.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace {

using platform::UtcTime;

// The three ways a day file can pass the bounds of a sane profile file, each built by hand in the
// test below.
enum class Damage { kTooLarge, kLineTooLong, kTooManyLines };

struct DamageCase {
  const char* name;
  Damage damage;
};

const DamageCase kDamageCases[] = {
    {"larger than 64 MiB", Damage::kTooLarge},
    {"a line longer than 1 MiB", Damage::kLineTooLong},
    {"more lines than the index takes", Damage::kTooManyLines},
};

// Lets gtest print a failing parameter by its name.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The search resumes one byte past each hit, so overlapping matches count too; the test uses it to
// prove a message appears exactly once.
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DamagedDayFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedDayFile, IsLeftUntouchedAndLoggedOnce) {
  TempDirectory directory;
  std::string day = directory.Path(kDayFileName);
  // A valid header and one record, so any damage comes only from what is added below.
  std::string text = "[RidiZorivoz_day]\r\n2026-12-06=1 2  __\r\n";
  if (GetParam().damage == Damage::kLineTooLong)
    text += "2026-12-05=" + std::string(2 << 20, '7') + "\r\n";
  if (GetParam().damage == Damage::kTooManyLines) text += std::string(1100000, '\n');
  WriteFileBytes(day, text);
  // Sparse: 3 GiB that cost the disk nothing.
  if (GetParam().damage == Damage::kTooLarge) {
    // Extending with truncate writes no data, so the file is sparse.
    ASSERT_EQ(truncate(day.c_str(), off_t{3} << 30), 0);
  }
  // Taken before the agent runs, so any write, even one that only grows the file by a record,
  // changes it.
  uintmax_t size = std::filesystem::file_size(day);

  platform::FakeClock clock;
  clock.now = UtcTime(2026, 12, 7, 9, 30, 0);
  FakeLog log(clock);
  platform::posix::OsDurableFiles disk;
  platform::posix::IniFileCache cache(disk);
  platform::posix::IniProfileFiles files(cache);
  TrafficStore store{files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                     log.log};
  HourTotals hours(store, clock);
  // The counters rise from (1000, 2000) to (3000, 6000); the hour record checked below, 2000 4000,
  // is that rise from the first sample to the third.
  for (int sample = 0; sample < 3; ++sample) {
    hours.Update(clock.now, {1000 * (sample + 1), 2000 * (sample + 1)}, sample == 0);
    clock.now += 10;
  }

  EXPECT_EQ(std::filesystem::file_size(day), size);
  // The 3 GiB file is checked by size only, to avoid reading it whole.
  if (GetParam().damage != Damage::kTooLarge) {
    EXPECT_EQ(ReadFileBytes(day), text);
  }
  EXPECT_EQ(cache.parseCount(), 0u) << "the hour file is made, the day file never parsed";
  // Even the record present in the file, 2026-12-06, reads as absent.
  EXPECT_EQ(files.ReadValue("RidiZorivoz_day", "2026-12-06", day), std::nullopt);
  std::string logged = log.Drain();
  EXPECT_EQ(Occurrences(logged, " data file damaged, left untouched: " + day), 1) << logged;
  // The hour file beside it is kept as usual.
  EXPECT_NE(ReadFileBytes(directory.Path(kHourFileName)).find("2026-12-07 09=2000 4000"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDayFile, testing::ValuesIn(kDamageCases), CaseName());

// Once mended, the file is read again, and a later damage is logged again.
TEST(DamagedFile, IsReadAgainOnceMended) {
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  WriteFileBytes(file, "[s]\r\nk=" + std::string(2 << 20, 'x') + "\r\n");
  platform::posix::OsDurableFiles disk;
  platform::posix::IniFileCache cache(disk);
  platform::posix::IniProfileFiles files(cache);
  // The first failed write reports the file once through TakeDamagedFiles.
  EXPECT_FALSE(files.WriteValue("s", "k", "1", file));
  EXPECT_EQ(files.TakeDamagedFiles(), std::vector<std::string>{file});
  // A second failure on the same damage is not reported again.
  EXPECT_FALSE(files.WriteValue("s", "k", "2", file));
  EXPECT_TRUE(files.TakeDamagedFiles().empty());

  // Mended by hand, the file is written again, in place.
  WriteFileBytes(file, "[s]\r\nk=0\r\n");
  EXPECT_TRUE(files.WriteValue("s", "k", "3", file));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=3\r\n");
  // One 2 MiB line with no line break damages the file again, and it is reported again.
  WriteFileBytes(file, std::string(2 << 20, 'y'));
  EXPECT_FALSE(files.WriteValue("s", "k", "4", file));
  EXPECT_EQ(files.TakeDamagedFiles(), std::vector<std::string>{file});
}

}  // namespace
