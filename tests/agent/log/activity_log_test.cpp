#include "agent/log/activity_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "agent/settings/registry_settings.h"
#include "fake_clock.h"
#include "fake_file_streams.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

using platform::FakeClock;
using platform::FakeFileStreams;
using platform::FakeRegistry;

constexpr const char* kDirectory = "/opt/quorvel/";

class ActivityLogTest : public testing::Test {
 protected:
  void Start() {
    clock.now = platform::UtcTime(2001, 11, 28, 14, 18, 34);
    log.reset();
    log = std::make_unique<ActivityLog>(clock, files, ReadLogSettings(registry),
                                        ProgramFolder(kDirectory));
  }

  std::string File(const char* name) { return files.files[kDirectory + std::string(name)].content; }
  std::string DrainLog() { return ::DrainLog(*log); }

  FakeClock clock;
  FakeFileStreams files;
  FakeRegistry registry;
  std::unique_ptr<ActivityLog> log;
};

TEST_F(ActivityLogTest, EntriesCarryDateTimeAndMillisecondsSinceThePreviousStamp) {
  clock.tick = 1000;
  Start();
  log->Log("Quorvel Agent");
  clock.Advance(16);
  log->Log("service running");
  std::string expected =
      "\n2001-11-28 14:18:34 1000 Quorvel Agent"
      "\n2001-11-28 14:18:34   16 service running";
  EXPECT_EQ(DrainLog(), expected);
  EXPECT_EQ(File(kLogFileName1), expected);
  EXPECT_EQ(files.openNow, 0) << "log files stay open between entries";
}

TEST_F(ActivityLogTest, MillisecondsWrapAsSignedNumbersAndAnEntryEndsAtANul) {
  Start();
  clock.tick = 5;
  log->Log("NetStatisticsGet error = -2114");
  clock.tick = 5 + 0x80000001u;
  log->Log("late");
  log->Log(std::string_view("cut\0off", 7));
  EXPECT_EQ(DrainLog(),
            "\n2001-11-28 14:18:34    5 NetStatisticsGet error = -2114"
            "\n2001-11-28 14:18:34 -2147483647 late"
            "\n2001-11-28 14:18:34    0 cut");
}

TEST_F(ActivityLogTest, SettingsComeFromTheRegistry) {
  registry.SetDword(kAgentSettingsKey, "log_size_limit", 123456);
  registry.SetDword(kAgentSettingsKey, "log_payload_dump_yes", 1);
  Start();
  EXPECT_EQ(log->settings().sizeLimit, 123456u);
  EXPECT_EQ(log->settings().payloadDumpYes, 1u);
  EXPECT_EQ(log->settings().logYes, 1u);
}

TEST_F(ActivityLogTest, NumberSettingsThatCannotBeUsedAreLoggedOnceAndTakeTheirDefault) {
  registry.SetString(kAgentSettingsKey, "log_size_limit", "lots of it");
  registry.SetString(kAgentSettingsKey, "log_yes", "yes please");
  registry.SetDword(kAgentSettingsKey, "log_payload_dump_yes", 0);
  Start();
  EXPECT_EQ(log->settings().sizeLimit, 500000u);
  EXPECT_EQ(log->settings().logYes, 1u);
  EXPECT_EQ(DrainLog(),
            "\n2001-11-28 14:18:34    0 log_yes ignored: not a number from 0 to 4294967295; 1 is "
            "used"
            "\n2001-11-28 14:18:34    0 log_size_limit ignored: not a number from 0 to "
            "4294967295; 500000 is used");
  EXPECT_NE(File(kLogFileName1).find("log_size_limit ignored"), std::string::npos)
      << "in the file too";
}

// 100 entries of 41 bytes: 4100 bytes, more than the floor.
TEST_F(ActivityLogTest, SizeLimitHasAFloorAndACeiling) {
  constexpr size_t kWritten = 100 * 41;
  struct Case {
    uint32_t setting;
    uint32_t limit;
    bool moved;  // to the second file
  } cases[] = {
      {0, kLogSizeLimitFloor, true},
      {1, kLogSizeLimitFloor, true},
      {60, kLogSizeLimitFloor, true},
      {kLogSizeLimitFloor - 1, kLogSizeLimitFloor, true},
      {kLogSizeLimitFloor, kLogSizeLimitFloor, true},
      {kLogSizeLimitFloor + 41, kLogSizeLimitFloor + 41, false},
      {kLogSizeLimitCeiling, kLogSizeLimitCeiling, false},
      {kLogSizeLimitCeiling + 1, kLogSizeLimitCeiling, false},
      {4294967295u, kLogSizeLimitCeiling, false},
  };
  for (const Case& c : cases) {
    files.files.clear();
    registry.SetDword(kAgentSettingsKey, "log_size_limit", c.setting);
    Start();
    EXPECT_EQ(log->settings().sizeLimit, c.limit) << c.setting;
    for (int i = 0; i < 100; ++i) log->Log("service running");
    log->Close();
    DrainLog();
    std::string first = File(kLogFileName1), second = File(kLogFileName2);
    EXPECT_EQ(first.size() + second.size(), kWritten) << c.setting << ": nothing lost";
    EXPECT_LT(first.size(), c.limit) << c.setting;
    EXPECT_EQ(!second.empty(), c.moved) << c.setting;
    EXPECT_TRUE(first.starts_with("\n2001-11-28 14:18:34    0 service running\n")) << c.setting;
  }
}

TEST_F(ActivityLogTest, LogYesZeroTouchesNoFile) {
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  Start();
  log->Log("service running");
  EXPECT_EQ(files.opens, 0);
  EXPECT_TRUE(files.files.empty());
  EXPECT_EQ(DrainLog(), "\n2001-11-28 14:18:34    0 service running");
}

TEST_F(ActivityLogTest, TellsItsListenerWhenUnreadTextWaits) {
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  Start();
  int told = 0;
  log->OnTextWaiting([&] { ++told; });
  log->Log("0123456789");
  EXPECT_EQ(told, 1);
  char some[6];
  log->Read(some, sizeof some);
  EXPECT_EQ(told, 2) << "five bytes read: text still waits";
  char all[100];
  log->Read(all, sizeof all);
  EXPECT_EQ(told, 2) << "all read";
  log->OnTextWaiting(nullptr);
  log->Log("more");
  EXPECT_EQ(told, 2);
  EXPECT_EQ(DrainLog(), "\n2001-11-28 14:18:34    0 more");
}

TEST_F(ActivityLogTest, NothingIsWrittenAfterTheEnd) {
  Start();
  log->Log("last");
  log->Close();
  int opens = files.opens;
  log->Log("late");
  EXPECT_EQ(files.opens, opens);
  EXPECT_EQ(File(kLogFileName1), "\n2001-11-28 14:18:34    0 last");
}

}  // namespace
