#include "agent/log/activity_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  log->Event("%t Quorvel Agent");
  clock.Advance(16);
  log->Event("%t service running");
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
  log->Event("%t");
  log->Event("plain", " and more");
  log->Event(nullptr);
  log->EventNumber("%t NetStatisticsGet error = ", -2114);
  clock.tick = 5 + 0x80000001u;
  log->Event("%t late");
  EXPECT_EQ(DrainLog(),
            "\n2001-11-28 14:18:34    5"
            "plain and more"
            "\n2001-11-28 14:18:34    0 NetStatisticsGet error = -2114"
            "\n2001-11-28 14:18:34 -2147483647 late");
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
    for (int i = 0; i < 100; ++i) log->Event("%t service running");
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
  log->Event("%t service running");
  EXPECT_EQ(files.opens, 0);
  EXPECT_TRUE(files.files.empty());
  EXPECT_EQ(DrainLog(), "\n2001-11-28 14:18:34    0 service running");
}

TEST_F(ActivityLogTest, TellsItsListenerWhenUnreadTextWaits) {
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  Start();
  int told = 0;
  log->OnTextWaiting([&] { ++told; });
  log->Event("0123456789");
  EXPECT_EQ(told, 1);
  char area[6];
  log->Read(area, sizeof area);
  EXPECT_EQ(told, 2) << "five of ten bytes read: text still waits";
  log->Read(area, sizeof area);
  EXPECT_EQ(told, 2) << "all read";
  log->OnTextWaiting(nullptr);
  log->Event("more");
  EXPECT_EQ(told, 2);
  EXPECT_EQ(DrainLog(), "more");
}

TEST_F(ActivityLogTest, NothingIsWrittenAfterTheEnd) {
  Start();
  log->Event("%t last");
  log->Close();
  int opens = files.opens;
  log->Event("%t late");
  EXPECT_EQ(files.opens, opens);
  EXPECT_EQ(File(kLogFileName1), "\n2001-11-28 14:18:34    0 last");
}

}  // namespace
