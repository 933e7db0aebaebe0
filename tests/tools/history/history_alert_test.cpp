// --alert against limits, with the monitoring plugins' exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "history_fixture.h"
#include "support/case_name.h"

namespace {

struct AlertCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* firstWords;  // of the line printed
};

// On 25 October 2026 the day moved 80,008 bytes; the month to then 140,014.
const AlertCase kAlertCases[] = {
    {"below warn", {"--alert", "day", "--warn", "100kB", "--crit", "200kB"}, 0, "QUORVEL OK - "},
    {"at warn", {"--alert", "day", "--warn", "80008", "--crit", "1MB"}, 1, "QUORVEL WARNING - "},
    {"above crit", {"--alert", "day", "80kB", "--warn", "1kB"}, 2, "QUORVEL CRITICAL - "},
    {"month at crit", {"--alert", "month", "140.014 kB"}, 2, "QUORVEL CRITICAL - "},
    {"month below crit", {"--alert", "month", "140.015kb"}, 0, "QUORVEL OK - "},
    {"missing file", {"--dir", "/elsewhere", "--alert", "day", "1GB"}, 3, "QUORVEL UNKNOWN - "},
    {"bad limit text", {"--alert", "month", "2XB"}, 3, "QUORVEL UNKNOWN - "},
    {"no limit", {"--alert", "month"}, 3, "QUORVEL UNKNOWN - "},
    {"bad period", {"--alert", "week", "1TB"}, 3, "QUORVEL UNKNOWN - "},
    {"warn above crit", {"--alert", "day", "1GB", "--warn", "2GB"}, 3, "QUORVEL UNKNOWN - "},
};

class HistoryAlert : public testing::TestWithParam<AlertCase> {};

TEST_P(HistoryAlert, PrintsOneLineAndExitsWithTheCode) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run(GetParam().arguments, 2026, 10, 25);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.out.rfind(GetParam().firstWords, 0), 0u) << outcome.out;
  EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 1) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryAlert, testing::ValuesIn(kAlertCases), CaseName());

TEST(HistoryAlertLine, NamesThePeriodTheFigureAndTheLimits) {
  HistoryFixture fixture;
  HistoryOutcome outcome =
      fixture.Run({"--alert", "day", "--warn", "100kB", "--crit", "200kB"}, 2026, 10, 25);
  EXPECT_EQ(outcome.out,
            "QUORVEL OK - day 2026-10-25: 80.0 kB sent and received (warning at 100 kB, "
            "critical at 200 kB) | 'total'=80008B;100000;200000;0;\n");
  EXPECT_EQ(outcome.err, "");
}

TEST(HistoryAlertLine, TellsAMissingFileOnStandardErrorToo) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run({"--dir", "/elsewhere", "--alert", "day", "1GB"});
  EXPECT_EQ(outcome.out, "QUORVEL UNKNOWN - /elsewhere/RidiZorivoz.log: no such file\n");
  EXPECT_EQ(outcome.err, "QuorvelHistory: /elsewhere/RidiZorivoz.log: no such file\n");
}

TEST(HistoryFailure, AMissingFileIsOneLineAndStatusOne) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run({"--days", "--dir", "/elsewhere/"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "QuorvelHistory: /elsewhere/RidiZorivoz.log: no such file\n");
}

TEST(HistoryFailure, NamesTheFileInTheDirectorysOwnSeparators) {
  HistoryFixture fixture;
  EXPECT_EQ(fixture.Run({"--dir", "C:\\nowhere"}).err,
            "QuorvelHistory: C:\\nowhere\\RidiZorivoz.log: no such file\n");
}

TEST(HistoryFailure, ABadArgumentIsToldWithTheUsage) {
  HistoryFixture fixture;
  HistoryOutcome outcome = fixture.Run({"--days", "--from", "2026-02-30"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("QuorvelHistory: --from needs a date YYYY-MM-DD from 1970 on\n"
                              "usage: QuorvelHistory",
                              0),
            0u);
}

struct UnreadableCase {
  const char* name;
  const char* file;  // in the fixture's directory, refused with "Permission denied"
  std::vector<std::string> arguments;
  int status;
  const char* out;
};

const UnreadableCase kUnreadableCases[] = {
    {"day file", "RidiZorivoz.log", {"--days"}, 1, ""},
    {"hour file", "work.log", {"--hours"}, 1, ""},
    {"users file", "users.log", {"--users"}, 1, ""},
    {"alert",
     "work.log",
     {"--alert", "day", "1GB"},
     3,
     "QUORVEL UNKNOWN - /data/work.log: cannot be read (Permission denied)\n"},
};

class HistoryUnreadable : public testing::TestWithParam<UnreadableCase> {};

TEST_P(HistoryUnreadable, NamesTheFileAndTheReason) {
  HistoryFixture fixture;
  std::string file = std::string(HistoryFixture::kDirectory) + GetParam().file;
  fixture.fileStreams.unreadable[file] = "Permission denied";
  HistoryOutcome outcome = fixture.Run(GetParam().arguments);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.out, GetParam().out);
  EXPECT_EQ(outcome.err, "QuorvelHistory: " + file + ": cannot be read (Permission denied)\n");
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryUnreadable, testing::ValuesIn(kUnreadableCases), CaseName());

TEST(HistoryFailure, AMissingHourFileIsNoFailure) {
  HistoryFixture fixture;
  fixture.fileStreams.files.erase(std::string(HistoryFixture::kDirectory) + "work.log");
  HistoryOutcome outcome = fixture.Run({"--days"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
}

// Profile files that find every file damaged.
class DamagedProfileFiles final : public platform::ProfileFiles {
 public:
  std::vector<platform::ProfileEntry> ReadSection(std::string_view,
                                                  std::string_view file) override {
    read_ = std::string(file);
    return {};
  }
  std::optional<std::string> ReadValue(std::string_view, std::string_view,
                                       std::string_view file) override {
    read_ = std::string(file);
    return std::nullopt;
  }
  bool WriteValue(std::string_view, std::string_view, std::optional<std::string_view>,
                  std::string_view) override {
    return false;
  }
  std::vector<std::string> TakeDamagedFiles() override {
    if (read_.empty()) return {};
    return {std::exchange(read_, {})};
  }

 private:
  std::string read_;
};

TEST(HistoryFailure, ADamagedFileIsNamed) {
  HistoryFixture fixture;
  DamagedProfileFiles damaged;
  HistoryPlatform platform{damaged, fixture.fileStreams, fixture.clock, fixture.httpClient};
  for (bool alert : {false, true}) {
    std::vector<std::string> arguments = {"--days"};
    if (alert) arguments = {"--alert", "day", "1GB"};
    HistoryOutcome outcome = RunHistory(arguments, HistoryFixture::kDirectory, platform);
    EXPECT_EQ(outcome.status, alert ? 3 : 1);
    EXPECT_EQ(outcome.err,
              "QuorvelHistory: /data/work.log: damaged (over 64 MiB, a line over 1 MiB or over "
              "1,048,576 lines); not read\n");
  }
}

TEST(HistoryFailure, WritesNothing) {
  HistoryFixture fixture;
  for (const char* view : {"--hours", "--days", "--months", "--years", "--top"})
    fixture.Run({view});
  fixture.Run({"--alert", "year", "1TB"});
  EXPECT_EQ(fixture.profileFiles.writes, 0);
}

}  // namespace
