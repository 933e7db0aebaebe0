// The tables, printed and as JSON, from the fixture's data files.
#include <gtest/gtest.h>

#include "history_fixture.h"
#include "support/case_name.h"

namespace {

struct GoldenCase {
  const char* name;
  std::vector<std::string> arguments;
  const char* expected;
  int month = 12;  // today, in 2026
  int day = 14;
};

const GoldenCase kGoldenCases[] = {
    {"days across the year end",
     {"--days", "--from", "2025-12-29", "--to", "2026-01-02"},
     "date              sent    received       total\n"
     "2025-12-30     3.00 kB        30 B     3.03 kB  #\n"
     "2025-12-31     4.00 GB      500 MB     4.50 GB  ##############################\n"
     "2026-01-01      123 MB         0 B      123 MB  #\n"
     "total          4.12 GB      500 MB     4.62 GB\n"},
    {"days of 23 and 25 hours",
     {"--days", "--from", "2026-03-28", "--to", "2026-10-26"},
     "date              sent    received       total\n"
     "2026-03-28     40.0 kB         4 B     40.0 kB  #\n"
     "2026-03-29     30.0 kB         3 B     30.0 kB  #\n"
     "2026-10-24     60.0 kB         6 B     60.0 kB  #\n"
     "2026-10-25     80.0 kB         8 B     80.0 kB  #\n"
     "2026-10-26     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "total          5.00 TB     7.00 TB     12.0 TB\n"},
    {"the last 30 days by default",
     {"--days"},
     "date              sent    received       total\n"
     "2026-10-24     60.0 kB         6 B     60.0 kB  #\n"
     "2026-10-25     80.0 kB         8 B     80.0 kB  #\n"
     "2026-10-26     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "total          5.00 TB     7.00 TB     12.0 TB\n",
     11,
     20},
    {"months across the year end",
     {"--months", "--from", "2025-12-01"},
     "month          sent    received       total\n"
     "2025-12     4.00 GB      500 MB     4.50 GB  #\n"
     "2026-01      123 MB         0 B      123 MB  #\n"
     "2026-03     70.0 kB         7 B     70.0 kB  #\n"
     "2026-10     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "total       5.00 TB     7.00 TB     12.0 TB\n"},
    {"the last 12 months by default",
     {"--months"},
     "month          sent    received       total\n"
     "2026-01      123 MB         0 B      123 MB  #\n"
     "2026-03     70.0 kB         7 B     70.0 kB  #\n"
     "2026-10     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "total       5.00 TB     7.00 TB     12.0 TB\n",
     12,
     31},
    {"years",
     {"--years"},
     "year         sent    received       total\n"
     "2025      4.00 GB      500 MB     4.50 GB  #\n"
     "2026      5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "total     5.00 TB     7.00 TB     12.0 TB\n"},
    {"the largest days",
     {"--top", "3"},
     "date              sent    received       total\n"
     "2026-10-26     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "2025-12-31     4.00 GB      500 MB     4.50 GB  #\n"
     "2026-01-01      123 MB         0 B      123 MB  #\n"
     "total          5.00 TB     7.00 TB     12.0 TB\n"},
    {"the largest days in a range",
     {"--top", "--from", "2026-03-01", "--to", "2026-10-25"},
     "date              sent    received       total\n"
     "2026-10-25     80.0 kB         8 B     80.0 kB  ##############################\n"
     "2026-10-24     60.0 kB         6 B     60.0 kB  ######################\n"
     "2026-03-28     40.0 kB         4 B     40.0 kB  ###############\n"
     "2026-03-29     30.0 kB         3 B     30.0 kB  ###########\n"
     "total           210 kB        21 B      210 kB\n"},
    {"the last day's hours",
     {"--hours"},
     "hour                 sent    received       total\n"
     "2026-10-26 00       999 B         1 B     1.00 kB  #\n"
     "2026-10-26 01     1.00 kB         0 B     1.00 kB  #\n"
     "2026-10-26 02         0 B         0 B         0 B\n"
     "2026-10-26 03     5.00 TB     7.00 TB     12.0 TB  ##############################\n"
     "2026-10-26 04        64 B         0 B        64 B  #\n"
     "total             5.00 TB     7.00 TB     12.0 TB\n"},
    {"users",
     {"--users", "--from", "2026-10-25"},
     "user               sent    received       total\n"
     "carol           9.00 kB         9 B     9.00 kB  ##############################\n"
     "alice           3.00 kB        10 B     3.01 kB  ##########\n"
     "bob\\x0aevil         5 B         5 B        10 B  #\n"
     "total           12.0 kB        24 B     12.0 kB\n"},
    {"clients of one day",
     {"--clients", "--from", "2026-10-25", "--to", "2026-10-25"},
     "client          sent    received       total\n"
     "10.0.0.7     1.00 kB        15 B     1.02 kB  ##############################\n"
     "total        1.00 kB        15 B     1.02 kB\n"},
};

class HistoryGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P(HistoryGolden, PrintsTheTable) {
  HistoryFixture fixture;
  HistoryOutcome outcome =
      fixture.Run(GetParam().arguments, 2026, GetParam().month, GetParam().day);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryGolden, testing::ValuesIn(kGoldenCases), CaseName());

TEST(HistoryGoldenNames, AlignsByTerminalColumnsNotBytes) {
  HistoryFixture fixture;
  fixture.profileFiles.files[std::string(HistoryFixture::kDirectory) + "users.log"]["days"]
      .push_back({"2026-11-01",
                  "J%C3%B6rg,750,0 %E6%9D%B1%E4%BA%AC%E9%83%BD%E5%BA%81,1500,0 dave,3000,0"});
  HistoryOutcome outcome = fixture.Run({"--users", "--from", "2026-11-01", "--to", "2026-11-01"});
  EXPECT_EQ(outcome.out,
            // Each of the four ideographs takes two columns.
            "user            sent    received       total\n"
            "dave         3.00 kB         0 B     3.00 kB  ##############################\n"
            "東京都庁     1.50 kB         0 B     1.50 kB  ###############\n"
            "Jörg           750 B         0 B       750 B  #######\n"
            "total        5.25 kB         0 B     5.25 kB\n");
}

}  // namespace
