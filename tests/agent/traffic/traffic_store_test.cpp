// The traffic store on real profile files: our INI layer natively, the Windows
// calls under Wine.
#include "agent/traffic/traffic_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/traffic/period_totals.h"
#include "fake_clock.h"
#include "fake_profile_files.h"
#include "fake_zone_clock.h"
#include "platform/program_files.h"
#include "support/case_name.h"
#include "support/log_text.h"
#include "support/temp_directory.h"

namespace {

// The sections of the stored files.
constexpr const char* kDaySection = "RidiZorivoz_day";
constexpr const char* kHourSection = "RidiZorivoz_hour";
using platform::UtcTime;
using namespace std::string_literals;

// The int64_t extremes, which the cases expect the store to read and write as whole integers, and
// at which its sums wrap around.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kDay = 86400;

// Puts a TrafficPair into a std::pair, which EXPECT_EQ compares member by member and can print on
// failure.
std::pair<int64_t, int64_t> AsPair(TrafficPair traffic) { return {traffic.sent, traffic.received}; }

// "first first+1 ... " for count integers, each followed by a blank.
std::string Counting(int first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(first + i) + " ";
  return text;
}

// Two zeros stand for one empty hour slot, so Zeros(10) fills hours 0 to 4 ahead of an hour 5
// slot.
std::string Zeros(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "0 ";
  return text;
}

// Builds raw INI text with CRLF line ends. Each record is given as "key=value" or as a bare key,
// so a test can lay down exactly the bytes it wants the store to meet.
std::string ProfileText(const char* section, const std::vector<std::string>& records) {
  std::string text = "["s + section + "]\r\n";
  for (const std::string& record : records) text += record + "\r\n";
  return text;
}

// A store on real profile files in a fresh directory; local time is UTC.
class TrafficStoreTest : public testing::Test {
 protected:
  TempDirectory directory;
  platform::FakeClock clock;
  FakeLog log{clock};
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  // Declared after the directory and files, because members are built in declaration order and the
  // store takes both. The day and hour files lie in a fresh directory, so each test starts with
  // neither file.
  TrafficStore store{*files, clock, directory.Path(kDayFileName), directory.Path(kHourFileName),
                     log.log};

  void WriteDayFile(const std::vector<std::string>& records) {
    // Replaces the whole file's bytes without going through the store. Later reads see only these
    // records, in this order.
    WriteFileBytes(store.dayFile(), ProfileText(kDaySection, records));
  }

  void WriteHourFile(const std::vector<std::string>& records) {
    WriteFileBytes(store.hourFile(), ProfileText(kHourSection, records));
  }

  std::string DayValueText(const std::string& dayKey) {
    return files->ReadValue(kDaySection, dayKey, store.dayFile()).value_or("<none>");
  }

  // The section's entries as "key=value", each ended by a NUL.
  std::string SectionBlock(const char* section, const std::string& file) {
    std::string block;
    for (const platform::ProfileEntry& entry : files->ReadSection(section, file))
      block += entry.key + (entry.value ? "=" + *entry.value : "") + '\0';
    return block;
  }

  // From the UTC midnight firstDay on, day i holds (2^i, 1), so a sum shows
  // exactly which days it took.
  void WriteDistinctDays(int64_t firstDay, int count) {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i)
      records.push_back(store.DayKey(firstDay + i * kDay) + "=" + std::to_string(int64_t{1} << i) +
                        " 1  __");
    WriteDayFile(records);
  }
};

// The sum that WriteDistinctDays gives for count days from the midnight from.
std::pair<int64_t, int64_t> DistinctDays(int64_t firstDay, int64_t from, int count) {
  int64_t sent = 0;
  // (from - firstDay) / kDay is the index of the first day summed. From 29 November, a week
  // starting 6 December takes bits 7 to 13: 2^14 - 2^7 = 16,256 sent and 7 received.
  for (int64_t k = 0; k < count; ++k) sent += int64_t{1} << ((from - firstDay) / kDay + k);
  return {sent, count};
}

TEST_F(TrafficStoreTest, KeysAreTheLocalDateAndHourInFixedWidths) {
  struct Case {
    int64_t time;
    const char* dayKey;
    const char* hourKey;
  } cases[] = {
      {UtcTime(2026, 12, 7, 9, 30, 0), "2026-12-07", "2026-12-07 09"},
      {UtcTime(2027, 1, 1, 0, 0, 0), "2027-01-01", "2027-01-01 00"},
      {UtcTime(2026, 12, 31, 23, 59, 59), "2026-12-31", "2026-12-31 23"},
      {UtcTime(2028, 2, 29, 12, 0, 0), "2028-02-29", "2028-02-29 12"},
  };
  // Both keys come from the same time. The cases cover a plain date, a year's first and last
  // second and a leap day, with month, day and hour zero-padded.
  for (const Case& c : cases) {
    EXPECT_EQ(store.DayKey(c.time), c.dayKey);
    EXPECT_EQ(store.HourKey(c.time), c.hourKey);
  }
}

TEST_F(TrafficStoreTest, WorkedExampleLeavesTheDocumentedLines) {
  // Running from 00:20 on 7 December 2026; each sample writes the running
  // hour's totals so far into its hour record and day slot.
  struct Sample {
    int64_t time;
    TrafficPair hour;
  } samples[] = {
      {UtcTime(2026, 12, 7, 0, 20, 0), {0, 0}},       {UtcTime(2026, 12, 7, 0, 40, 0), {600, 50}},
      {UtcTime(2026, 12, 7, 0, 59, 50), {1000, 200}}, {UtcTime(2026, 12, 7, 1, 30, 0), {0, 0}},
      {UtcTime(2026, 12, 7, 2, 10, 0), {2500, 100}},  {UtcTime(2026, 12, 7, 2, 40, 0), {5000, 300}},
  };
  // Each later sample of an hour overwrites the earlier ones in both files. Only the last value
  // per hour survives: hour 00 ends at 1000 200, hour 01 at 0 0 and hour 02 at 5000 300.
  for (const Sample& s : samples) {
    store.WriteHour(store.HourKey(s.time), s.hour);
    store.WriteDaySlot(store.DayKey(s.time), clock.ToLocalTime(s.time).hour, s.hour);
  }

  // The day record holds slots 0 to 2 only, ending at the last hour written, then two blanks and
  // the end mark. The day sum is 1000 + 0 + 5000 sent and 200 + 0 + 300 received.
  EXPECT_EQ(
      FileLines(store.dayFile()),
      (std::vector<std::string>{"[RidiZorivoz_day]", "2026-12-07=1000 200 0 0 5000 300  __"}));
  EXPECT_EQ(FileLines(store.hourFile()),
            (std::vector<std::string>{"[RidiZorivoz_hour]", "2026-12-07 00=1000 200",
                                      "2026-12-07 01=0 0", "2026-12-07 02=5000 300"}));
  EXPECT_EQ(AsPair(store.DaySum("2026-12-07")), AsPair({6000, 500}));
  EXPECT_EQ(AsPair(store.HourRecord("2026-12-07 02")), AsPair({5000, 300}));
}

struct DayReadCase {
  const char* name;
  std::string value;
  std::vector<int64_t> leading;  // the integers read; all later positions 0
};

std::vector<int64_t> CountingValues(int first, int count) {
  std::vector<int64_t> values;
  for (int i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

// A read stops at the first token that is not a whole int64, and every later position reads as 0.
// In "1 2 x3 4" only 1 2 count. A sign right after digits starts a new integer, as in "5-3". Only
// the first 48 integers are ever read.
const DayReadCase kDayReadCases[] = {
    {"empty value", "", {}},
    {"stops at the end mark", "1 2 3 4  __", {1, 2, 3, 4}},
    {"without end mark", "5 6", {5, 6}},
    {"negative and extreme integers",
     "-5 7 -9223372036854775808 9223372036854775807  __",
     {-5, 7, kMin, kMax}},
    {"plus sign and leading zeros", "+5 007 -0010  __", {5, 7, -10}},
    {"any white space between", "1\t2 \t 3", {1, 2, 3}},
    {"damaged in the middle", "1 2 x3 4 5 6  __", {1, 2}},
    {"integer glued to text", "12abc 5", {12}},
    {"sign glued to the previous integer", "5-3 4", {5, -3, 4}},
    {"sign without digits", "1 - 2", {1}},
    {"double sign", "1 +-2", {1}},
    {"too large stops the read", "1 9223372036854775808 3", {1}},
    {"too small stops the read", "-9223372036854775809 1", {}},
    {"integers after the 48th are ignored", Counting(1, 50) + " __", CountingValues(1, 48)},
    {"damaged at once", "__ 1 2", {}},
};

void PrintTo(const DayReadCase& c, std::ostream* os) { *os << c.name; }

class TrafficStoreDayRead : public TrafficStoreTest,
                            public testing::WithParamInterface<DayReadCase> {};

TEST_P(TrafficStoreDayRead, ReadsIntegersUpToTheFirstThatCannotBeRead) {
  const DayReadCase& c = GetParam();
  // The day before is written first with 9s. A read that took the wrong or the first record would
  // show them.
  WriteDayFile({"2026-12-06=9 9 9  __", "2026-12-07=" + c.value});
  // DayValues is compared whole. Expected starts all zeros, and only the leading integers are
  // copied in.
  DayValues expected{};
  std::copy(c.leading.begin(), c.leading.end(), expected.begin());
  EXPECT_EQ(store.DayValuesOf("2026-12-07"), expected);
}

INSTANTIATE_TEST_SUITE_P(TrafficStore, TrafficStoreDayRead, testing::ValuesIn(kDayReadCases),
                         CaseName());

TEST_F(TrafficStoreTest, DayWithoutRecordReadsAsZeros) {
  EXPECT_EQ(store.DayValuesOf("2026-12-07"), DayValues{}) << "no file";
  WriteDayFile({"2026-12-06=1 2  __"});
  EXPECT_EQ(store.DayValuesOf("2026-12-07"), DayValues{}) << "no record";
  EXPECT_EQ(AsPair(store.DaySum("2026-12-07")), AsPair({0, 0}));
}

struct SumDayCase {
  const char* name;
  std::string value;
  int64_t sent;
  int64_t received;
};

// Even positions are sent and odd ones received. "1 2 3 4 5 6" gives 1 + 3 + 5 = 9 and 2 + 4 + 6 =
// 12. For Counting(1, 48), the odd numbers 1 to 47 sum to 576 and the even ones to 600. In the
// wrap case, kMax + 1 gives kMin sent and -1 + kMin gives kMax received.
const SumDayCase kSumDayCases[] = {
    {"slots 0 to 2 only", "1 2 3 4 5 6  __", 9, 12},
    {"all 24 slots", Counting(1, 48) + " __", 576, 600},
    {"integers after the 48th do not count", Counting(1, 50) + " __", 576, 600},
    {"negative integers", "-5 3 2 -1  __", -3, 2},
    {"sums wrap around", "9223372036854775807 -1 1 -9223372036854775808  __", kMin, kMax},
    {"damaged record counts what was read", "10 20 30 oops 50 60  __", 40, 20},
};

void PrintTo(const SumDayCase& c, std::ostream* os) { *os << c.name; }

class TrafficStoreSumDay : public TrafficStoreTest,
                           public testing::WithParamInterface<SumDayCase> {};

TEST_P(TrafficStoreSumDay, AddsEvenPositionsAsSentAndOddAsReceived) {
  const SumDayCase& c = GetParam();
  // The neighbouring days hold 1000 each, so a sum that spilled into them would show it.
  WriteDayFile({"2026-12-06=1000 1000  __", "2026-12-07=" + c.value, "2026-12-08=1000 1000  __"});
  EXPECT_EQ(AsPair(store.DaySum("2026-12-07")), AsPair({c.sent, c.received}));
}

INSTANTIATE_TEST_SUITE_P(TrafficStore, TrafficStoreSumDay, testing::ValuesIn(kSumDayCases),
                         CaseName());

TEST_F(TrafficStoreTest, MonthSumsItsOwnDaysOnly) {
  struct Case {
    int year;
    int month;
    int days;
  } cases[] = {{2026, 2, 28}, {2028, 2, 29}, {2026, 4, 30}, {2026, 12, 31}, {2027, 1, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    // Day d of the month holds (d, 1); the days around it hold large figures.
    std::vector<std::string> records;
    // Records run from five days before the month's first to 35 days after it. Both neighbouring
    // months therefore have days, each holding 100,000, that must stay out.
    for (int64_t t = UtcTime(c.year, c.month, 1, 0, 0, 0) - 5 * kDay;
         t < UtcTime(c.year, c.month, 1, 0, 0, 0) + 36 * kDay; t += kDay) {
      platform::LocalTime local = clock.ToLocalTime(t);
      records.push_back(
          store.DayKey(t) + "=" +
          (local.month == c.month ? std::to_string(local.day) + " 1" : "100000 100000") + "  __");
    }
    WriteDayFile(records);
    // Asked from mid-month. February 2028 expects 1 + ... + 29 = 435 sent and 29 received.
    EXPECT_EQ(AsPair(store.MonthSum(UtcTime(c.year, c.month, 15, 12, 0, 0))),
              AsPair({int64_t{c.days} * (c.days + 1) / 2, c.days}));
  }
}

TEST_F(TrafficStoreTest, WeekRunsFromSundayToSaturdayOfTheGivenTime) {
  const int64_t firstDay = UtcTime(2026, 11, 29, 0, 0, 0);
  // Six weeks from Sunday 29 November, day i holding 2^i sent. Each expected sum therefore names
  // exactly its seven days.
  WriteDistinctDays(firstDay, 42);
  struct Case {
    const char* name;
    int64_t time;
    int64_t sunday;
  } cases[] = {
      {"Sunday starts its own week", UtcTime(2026, 12, 6, 0, 0, 0), UtcTime(2026, 12, 6, 0, 0, 0)},
      {"Saturday starts six days earlier", UtcTime(2026, 12, 12, 23, 59, 59),
       UtcTime(2026, 12, 6, 0, 0, 0)},
      {"Wednesday", UtcTime(2026, 12, 9, 12, 0, 0), UtcTime(2026, 12, 6, 0, 0, 0)},
      {"across the year end", UtcTime(2027, 1, 1, 8, 0, 0), UtcTime(2026, 12, 27, 0, 0, 0)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AsPair(store.WeekSum(c.time)), DistinctDays(firstDay, c.sunday, 7)) << c.name;
}

TEST_F(TrafficStoreTest, WeekCountsLaterDaysOnceTheyHaveRecords) {
  const int64_t wednesday = UtcTime(2026, 12, 9, 12, 0, 0);
  WriteDayFile({"2026-12-05=1000 1000  __", "2026-12-06=1 1  __", "2026-12-07=2 2  __",
                "2026-12-08=4 4  __", "2026-12-09=8 8  __"});
  // The Saturday before holds 1000 and stays out. Sunday 6 to Wednesday 9 give 1 + 2 + 4 + 8 = 15.
  EXPECT_EQ(AsPair(store.WeekSum(wednesday)), AsPair({15, 15}));
  store.WriteDaySlot("2026-12-10", 0, {16, 16});
  // Thursday 10 lies in the same Sunday-to-Saturday week. Its record, added after the first sum,
  // counts in the second: 15 + 16 = 31.
  EXPECT_EQ(AsPair(store.WeekSum(wednesday)), AsPair({31, 31}));
}

// The columns step back by local dates: a day of a daylight-saving change has
// 23 or 25 hours, so a step of 86,400 s from near midnight lands a day off.
TEST_F(TrafficStoreTest, PeriodColumnsTakeTheirOwnLocalDaysAcrossDaylightSavingChanges) {
  const int64_t spring = UtcTime(2026, 3, 29, 1, 0, 0);   // Sunday 29 March has 23 hours
  const int64_t autumn = UtcTime(2026, 10, 25, 1, 0, 0);  // Sunday 25 October has 25 hours
  struct Case {
    const char* name;
    int64_t change;
    int64_t offsetBefore;
    int64_t offsetAfter;
    int64_t time;
    Period period;
    int back;
    int64_t firstDay;  // midnight of the first local day the column holds
  } cases[] = {
      {"week holding the 23-hour Sunday, asked on Saturday 4 April at 00:30", spring, 3600, 7200,
       UtcTime(2026, 4, 3, 22, 30, 0), Period::kWeek, 0, UtcTime(2026, 3, 29, 0, 0, 0)},
      {"week holding the 25-hour Sunday, asked on that Sunday at 00:30", autumn, 7200, 3600,
       UtcTime(2026, 10, 24, 22, 30, 0), Period::kWeek, 0, UtcTime(2026, 10, 25, 0, 0, 0)},
      {"day -1 on Monday 30 March at 00:30 is the 23-hour Sunday", spring, 3600, 7200,
       UtcTime(2026, 3, 29, 22, 30, 0), Period::kDay, 1, UtcTime(2026, 3, 29, 0, 0, 0)},
      {"day -1 on the 25-hour Sunday at 23:30 is Saturday", autumn, 7200, 3600,
       UtcTime(2026, 10, 25, 22, 30, 0), Period::kDay, 1, UtcTime(2026, 10, 24, 0, 0, 0)},
      {"day -4 on the 25-hour Sunday at 23:30", autumn, 7200, 3600,
       UtcTime(2026, 10, 25, 22, 30, 0), Period::kDay, 4, UtcTime(2026, 10, 21, 0, 0, 0)},
      {"week -1 on Sunday 5 April at 00:30 holds the 23-hour Sunday", spring, 3600, 7200,
       UtcTime(2026, 4, 4, 22, 30, 0), Period::kWeek, 1, UtcTime(2026, 3, 29, 0, 0, 0)},
      {"week -1 on Saturday 31 October at 23:30 is the week before the 25-hour Sunday", autumn,
       7200, 3600, UtcTime(2026, 10, 31, 22, 30, 0), Period::kWeek, 1,
       UtcTime(2026, 10, 18, 0, 0, 0)},
  };
  // In the 25-hour Sunday case, 23:30 local is 22:30 UTC. Stepping back 86,400 s gives 22:30 UTC
  // on Saturday, which at offset 7200 is 00:30 on Sunday again. A column found by fixed steps
  // would therefore hold the wrong day.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three weeks of distinct days start a week before the expected first day. A column a day or a
    // week off still finds records and sums to a different figure.
    const int64_t firstDay = c.firstDay - 7 * kDay;
    WriteDistinctDays(firstDay, 21);
    // A second store on the same files, with a clock whose offset changes once, at the change
    // time.
    platform::FakeZoneClock shifted(c.offsetBefore, {{c.change, c.offsetAfter}});
    TrafficStore local{*files, shifted, store.dayFile(), store.hourFile(), log.log};
    // A week column sums seven days from firstDay and a day column one. back counts periods before
    // the one holding the time.
    EXPECT_EQ(AsPair(PeriodTotal(local, c.period, c.time, c.back)),
              DistinctDays(firstDay, c.firstDay, c.period == Period::kWeek ? 7 : 1));
  }
}

struct SlotCase {
  const char* name;
  std::optional<std::string> before;  // none: no record
  int hour;
  TrafficPair traffic;
  std::string after;
};

// Writing hour h keeps the slots read before it, writes slot h and drops all later ones. A damaged
// read leaves the rest as zeros: in "1 2 3 x" hour 1 becomes 3 0, then hour 2 is 9 9.
const SlotCase kSlotCases[] = {
    {"hour 0 on a full record", Counting(1, 48) + " __", 0, {7, 8}, "7 8  __"},
    {"hour 5 on a missing record", std::nullopt, 5, {50, 60}, Zeros(10) + "50 60  __"},
    {"hour 23 on a missing record", std::nullopt, 23, {1, 2}, Zeros(46) + "1 2  __"},
    {"later slots dropped", "1 2 3 4 5 6 7 8  __", 1, {9, 9}, "1 2 9 9  __"},
    {"damaged part becomes zeros", "1 2 3 x 5 6  __", 2, {9, 9}, "1 2 3 0 9 9  __"},
    {"integers after the 48th dropped",
     Counting(1, 50) + " __",
     23,
     {0, 0},
     Counting(1, 46) + "0 0  __"},
    {"extreme figures",
     std::nullopt,
     0,
     {kMin, kMax},
     "-9223372036854775808 9223372036854775807  __"},
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class TrafficStoreDaySlot : public TrafficStoreTest,
                            public testing::WithParamInterface<SlotCase> {};

TEST_P(TrafficStoreDaySlot, WritesSlotsUpToTheGivenHour) {
  const SlotCase& c = GetParam();
  std::vector<std::string> records = {"2026-12-06=5 5  __"};
  if (c.before) records.push_back("2026-12-07=" + *c.before);
  WriteDayFile(records);
  store.WriteDaySlot("2026-12-07", c.hour, c.traffic);
  EXPECT_EQ(DayValueText("2026-12-07"), c.after);
  // The neighbouring record must be left as it was.
  EXPECT_EQ(DayValueText("2026-12-06"), "5 5  __");
}

INSTANTIATE_TEST_SUITE_P(TrafficStore, TrafficStoreDaySlot, testing::ValuesIn(kSlotCases),
                         CaseName());

TEST_F(TrafficStoreTest, DaySlotOutsideTheDayWritesNothing) {
  store.WriteDaySlot("2026-12-07", 24, {1, 1});
  store.WriteDaySlot("2026-12-07", -1, {1, 1});
  // Hours outside 0 to 23 write nothing, not even an empty file.
  EXPECT_FALSE(platform::PathExists(store.dayFile().c_str()));
}

struct HourReadCase {
  const char* name;
  const char* value;  // null: no record
  int64_t sent;
  int64_t received;
};

// The hour record is read like a day record: reading stops at the first token that is not a whole
// int64. "99999999999999999999 5" gives 0 0 though 5 could be read, "7 x" gives 7 0, and a third
// integer is ignored.
const HourReadCase kHourReadCases[] = {
    {"no record", nullptr, 0, 0},
    {"two integers", "5000 300", 5000, 300},
    {"negative", "5 -6", 5, -6},
    {"extremes", "-9223372036854775808 9223372036854775807", kMin, kMax},
    {"not a number", "abc", 0, 0},
    {"empty value", "", 0, 0},
    {"single integer", "42", 42, 0},
    {"second not a number", "7 x", 7, 0},
    {"third integer ignored", "1 2 3", 1, 2},
    {"too large", "99999999999999999999 5", 0, 0},
};

void PrintTo(const HourReadCase& c, std::ostream* os) { *os << c.name; }

class TrafficStoreHourRead : public TrafficStoreTest,
                             public testing::WithParamInterface<HourReadCase> {};

TEST_P(TrafficStoreHourRead, ReadsTwoIntegersOrZeros) {
  const HourReadCase& c = GetParam();
  std::vector<std::string> records = {"2026-12-07 08=9 9"};
  if (c.value) records.push_back("2026-12-07 09="s + c.value);
  WriteHourFile(records);
  EXPECT_EQ(AsPair(store.HourRecord("2026-12-07 09")), AsPair({c.sent, c.received}));
}

INSTANTIATE_TEST_SUITE_P(TrafficStore, TrafficStoreHourRead, testing::ValuesIn(kHourReadCases),
                         CaseName());

TEST_F(TrafficStoreTest, HourRecordIsWrittenInPlaceAndReadsBack) {
  EXPECT_EQ(AsPair(store.HourRecord("2026-12-07 09")), AsPair({0, 0})) << "no file";
  store.WriteHour("2026-12-07 08", {1, 2});
  store.WriteHour("2026-12-07 09", {3, 4});
  // Rewriting 08 changes its value in place. The block keeps 08 before 09 rather than moving it to
  // the end.
  store.WriteHour("2026-12-07 08", {-5, kMax});
  EXPECT_EQ(SectionBlock(kHourSection, store.hourFile()),
            "2026-12-07 08=-5 9223372036854775807\0"
            "2026-12-07 09=3 4\0"s);
  EXPECT_EQ(AsPair(store.HourRecord("2026-12-07 08")), AsPair({-5, kMax}));
}

TEST_F(TrafficStoreTest, PruneKeepsRecordsFromTheBoundOn) {
  WriteFileBytes(
      store.hourFile(),
      ProfileText(kHourSection, {"2026-12-05 10=1 1", "2026-12-06 00=2 2", "2026-12-06 09=3 3",
                                 "2026-12-06 10=4 4", "2026-12-06 11=5 5", "2026-12-07 09=6 6"}) +
          ProfileText("other", {"2026-12-05 00=7 7"}));
  // Records whose keys sort before the bound go, and the bound itself stays. Same-named keys in
  // the other section are left alone.
  store.PruneHours("2026-12-06 10");
  EXPECT_EQ(SectionBlock(kHourSection, store.hourFile()),
            "2026-12-06 10=4 4\0"
            "2026-12-06 11=5 5\0"
            "2026-12-07 09=6 6\0"s);
  EXPECT_EQ(SectionBlock("other", store.hourFile()), "2026-12-05 00=7 7\0"s);
}

TEST_F(TrafficStoreTest, PruneComparesWholeEntriesIgnoringCase) {
  // Entries without "=" are keys on their own; letters compare without case.
  WriteHourFile({"2026-12-06 08", "later", "a=1", "b=2", "C=3"});
  store.PruneHours("2026-12-06 10");
  EXPECT_EQ(SectionBlock(kHourSection, store.hourFile()), "later\0a=1\0b=2\0C=3\0"s);
  // With bound "B", "a=1" sorts below it without regard to case and goes. "b=2" is longer than "b"
  // and stays, as does "C=3".
  store.PruneHours("B");
  EXPECT_EQ(SectionBlock(kHourSection, store.hourFile()), "later\0b=2\0C=3\0"s);
}

TEST_F(TrafficStoreTest, PruneOfNothingChangesNothing) {
  store.PruneHours("2026-12-06 10");
  // Pruning a missing file does not create one.
  EXPECT_FALSE(platform::PathExists(store.hourFile().c_str())) << "no file";
  WriteHourFile({});
  store.PruneHours("2026-12-06 10");
  // The empty section's bytes stay exactly as written.
  EXPECT_EQ(ReadFileBytes(store.hourFile()), "[RidiZorivoz_hour]\r\n") << "empty section";
}

// The bounds of what the store reads, on files in memory.
class TrafficStoreBounds : public testing::Test {
 protected:
  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  // "day" and "hour" are only keys of the in-memory map, which the tests fill through files.files.
  TrafficStore store{files, clock, "day", "hour", log.log};
};

TEST_F(TrafficStoreBounds, ValueOf65535BytesOrMoreIsNoRecord) {
  struct Case {
    size_t bytes;
    bool read;
  } cases[] = {{65534, true}, {65535, false}, {70000, false}};
  for (const Case& c : cases) {
    std::string value = "1 2 3";
    // The value is "1 2 3" padded with blanks to the given length, so only its length differs
    // between cases.
    value.resize(c.bytes, ' ');
    files.files["day"][kDaySection] = {{"2026-12-07", value}};
    files.files["hour"][kHourSection] = {{"2026-12-07 09", value}};
    DayValues expected{};
    if (c.read) expected = {1, 2, 3};
    EXPECT_EQ(store.DayValuesOf("2026-12-07"), expected) << c.bytes;
    // A value that is too long also shows as no record at all, not just as zeros.
    EXPECT_EQ(store.FindDayValues("2026-12-07").has_value(), c.read) << c.bytes;
    EXPECT_EQ(AsPair(store.HourRecord("2026-12-07 09")),
              AsPair(c.read ? TrafficPair{1, 2} : TrafficPair{}))
        << c.bytes;
  }
}

TEST_F(TrafficStoreBounds, PruneWalksTheRecordsThatAMebibyteOfTheirTextsHolds) {
  // Each "2026-12-05 NNNN=vvv..." text is 1,016 bytes and a NUL: 1,031 whole
  // ones fill 1,048,527 bytes, and the 1,032nd, cut in its value, still names
  // its key.
  std::string value(1000, '1');
  platform::FakeProfileFiles::Section& records = files.files["hour"][kHourSection];
  for (int i = 0; i < 1100; ++i)
    records.emplace_back("2026-12-05 " + std::to_string(1000 + i), value);
  store.PruneHours("2026-12-06 00");
  // All 1,100 keys sort before the bound, yet this prune removes only the 1,032 it walked, leaving
  // keys 2032 to 2099: 68 records.
  ASSERT_EQ(records.size(), 1100u - 1032u);
  EXPECT_EQ(records.front().first, "2026-12-05 2032");
  store.PruneHours("2026-12-06 00");
  // The second prune reaches the remaining 68 records and removes them all.
  EXPECT_TRUE(records.empty()) << "the rest at the next prune";
}

}  // namespace
