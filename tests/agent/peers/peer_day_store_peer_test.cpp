// The days per user and client at their bounds, through the real profile layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/peers/peer_accounting.h"
#include "agent/peers/peer_day_store.h"
#include "common/civil_date.h"
#include "platform/profile_files.h"
#include "profile_files/ini_document.h"
#include "support/temp_directory.h"

namespace {

// Turns a day count into a "YYYY-MM-DD" key through CivilFromDays. The 16-byte buffer holds the
// ten characters and the terminator for four-digit years.
std::string DayKey(int64_t days) {
  CivilDate date = CivilFromDays(days);
  char key[16];
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", date.year, date.month, date.day);
  return key;
}

// 1,000 users and 1,000 clients with names long enough to fill a record.
PeerDay FullDay() {
  PeerDay day;
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    AddToTable(day.users, "DOMAIN\\a rather long user name of the department " + n,
               {1'000'000'000'000 + i, i});
    AddToTable(day.clients, "fd00:1234:5678:9abc:def0:1234:5678:" + n, {i, 1'000'000'000'000});
  }
  return day;
}

TEST(PeerDayStoreAtItsBounds, TheMostDaysOfFullRecordsStayWithinTheLayersLimits) {
  TempDirectory directory;
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  PeerDayStore store(*files, directory.Path(kPeerDayFileName));
  const PeerDay full = FullDay();
  const int64_t first = DaysFromCivil(2026, 1, 1);
  // Writes the most days the store keeps, one full record each, starting at 2026-01-01.
  for (int64_t day = first; day < first + kMostPeerKeepDays; ++day)
    ASSERT_TRUE(store.WriteDay(DayKey(day), full)) << DayKey(day);

  uint64_t size = std::filesystem::file_size(directory.Path(kPeerDayFileName));
  EXPECT_LT(size, platform::posix::kMaxIniFileBytes);
  // Being over half the limit shows the records were long, so the upper check is not met merely by
  // a small file.
  EXPECT_GT(size, platform::posix::kMaxIniFileBytes / 2) << "the records were full";
  // The layer flagged no file as damaged while writing.
  EXPECT_TRUE(files->TakeDamagedFiles().empty());

  // Every byte of the day is still there, the smallest names folded.
  PeerDay back = store.Day(DayKey(first + kMostPeerKeepDays - 1));
  // For both tables, the read-back total equals the written total, and some rows were folded into
  // kOtherRow.
  for (auto [table, written] :
       {std::pair{&back.users, &full.users}, {&back.clients, &full.clients}}) {
    TrafficPair sum, writtenSum;
    for (const auto& [name, traffic] : *table) sum = sum + traffic;
    for (const auto& [name, traffic] : *written) writtenSum = writtenSum + traffic;
    EXPECT_EQ(sum, writtenSum);
    EXPECT_GT(table->count(kOtherRow), 0u);
  }
  // Every day holds the same names, so summing a year's range gives as many user rows as one day
  // has.
  PeerTable year = store.Sum(PeerKind::kUser, DayKey(first), DayKey(first + 365));
  EXPECT_EQ(year.size(), back.users.size());
}

}  // namespace
