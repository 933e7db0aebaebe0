#include "agent/log/activity_log.h"

#include <gtest/gtest.h>

#include <string>

#include "agent/service/file_helpers.h"
#include "fake_clock.h"
#include "fake_file_streams.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

using platform::FakeClock;
using platform::FakeFileStreams;
using platform::FakeRegistry;

class ActivityLogTest : public testing::Test {
 protected:
  void Start() {
    clock.now = platform::UtcTime(2001, 11, 28, 14, 18, 34);
    LogInit(clock, files, registry);
  }
  void TearDown() override { LogTerm(); }

  std::string File(const char* name) { return files.files[ModuleDirectory() + name].content; }

  FakeClock clock;
  FakeFileStreams files;
  FakeRegistry registry;
};

TEST_F(ActivityLogTest, EntriesCarryDateTimeAndMillisecondsSinceThePreviousStamp) {
  clock.tick = 1000;
  Start();
  LogEvent("%t Quorvel Agent");
  clock.Advance(16);
  LogEvent("%t service running");
  std::string expected =
      "\n2001-11-28 14:18:34 1000 Quorvel Agent"
      "\n2001-11-28 14:18:34   16 service running";
  EXPECT_EQ(DrainLog(), expected);
  EXPECT_EQ(File(kLogFileName1), expected);
  EXPECT_EQ(files.openNow, 0) << "log files stay open between entries";
}

TEST_F(ActivityLogTest, TextsWithoutStampSecondTextsAndNumbers) {
  Start();
  clock.tick = 5;
  LogEvent("%t");
  LogEvent("plain", " and more");
  LogEvent(nullptr);
  LogEventNumber("%t NetStatisticsGet error = ", -2114);
  clock.tick = 5 + 0x80000001u;
  LogEvent("%t late");
  EXPECT_EQ(DrainLog(),
            "\n2001-11-28 14:18:34    5"
            "plain and more"
            "\n2001-11-28 14:18:34    0 NetStatisticsGet error = -2114"
            "\n2001-11-28 14:18:34 -2147483647 late");
}

TEST_F(ActivityLogTest, SettingsComeFromTheRegistry) {
  registry.SetDword(kAgentSettingsKey, "log_size_limit", 60);
  registry.SetDword(kAgentSettingsKey, "log_payload_dump_yes", 1);
  Start();
  EXPECT_EQ(CurrentLogSettings().sizeLimit, 60u);
  EXPECT_EQ(CurrentLogSettings().payloadDumpYes, 1u);
  EXPECT_EQ(CurrentLogSettings().logYes, 1u);
  // 41 bytes an entry: each entry's stamp passes the limit and moves files.
  for (int i = 0; i < 4; ++i) LogEvent("%t service running");
  const char* entry = "\n2001-11-28 14:18:34    0 service running";
  EXPECT_EQ(File(kLogFileName1), entry);
  EXPECT_EQ(File(kLogFileName2), entry);
}

TEST_F(ActivityLogTest, LogYesZeroTouchesNoFile) {
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  Start();
  LogEvent("%t service running");
  EXPECT_EQ(files.opens, 0);
  EXPECT_TRUE(files.files.empty());
  EXPECT_EQ(DrainLog(), "\n2001-11-28 14:18:34    0 service running");
}

TEST_F(ActivityLogTest, NothingIsWrittenAfterTheEnd) {
  Start();
  LogEvent("%t last");
  LogTerm();
  int opens = files.opens;
  LogEvent("%t late");
  EXPECT_EQ(files.opens, opens);
  EXPECT_EQ(File(kLogFileName1), "\n2001-11-28 14:18:34    0 last");
}

}  // namespace
