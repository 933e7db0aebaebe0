#include "platform/file_server.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// Wine's server calls answer in their own way (no statistics, no file
// enumeration, an empty session list); real Windows answers depend on the host.
bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class FileServerUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "these expectations hold under Wine only";
  }
};

TEST_F(FileServerUnderWine, StatisticsReadFailsWithTheCallsStatus) {
  platform::STAT_SERVER_0 statistics{};
  statistics.sts0_bytessent_low = 7;
  uint32_t status = platform::SystemFileServer().ReadStatistics(&statistics);
  EXPECT_NE(status, 0u);
  EXPECT_EQ(statistics.sts0_bytessent_low, 7u) << "a failed read leaves the record alone";
}

TEST_F(FileServerUnderWine, OpenFileEnumerationFails) {
  std::vector<platform::OpenFile> files;
  EXPECT_FALSE(platform::SystemFileServer().ListOpenFiles(&files));
}

TEST_F(FileServerUnderWine, SessionEnumerationWithNoSessionsGivesAnEmptyList) {
  std::vector<platform::Session> sessions{{u"stale", 5}};
  ASSERT_TRUE(platform::SystemFileServer().ListSessions(&sessions));
  EXPECT_TRUE(sessions.empty());
}

}  // namespace
