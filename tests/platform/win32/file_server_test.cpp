#include "platform/file_server.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <limits>

#include "counter_halves.h"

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

  std::unique_ptr<platform::FileServer> server = platform::CreateSystemFileServer();
};

TEST_F(FileServerUnderWine, CounterReadFailsWithTheCallsStatus) {
  platform::ServerCounters counters = server->ReadCounters();
  EXPECT_NE(counters.result, platform::CounterRead::kOk);
  EXPECT_NE(counters.systemStatus, 0u) << "the messages print the call's own status";
  EXPECT_EQ(counters.sent, 0) << "a failed read gives no counts";
  EXPECT_EQ(counters.received, 0);
}

TEST(FileServerCounterHalves, HighTimesTwoToThe32PlusLowWrapping) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    uint32_t low, high;
    int64_t joined;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0xFFFFFFFFu, 0, 0xFFFFFFFF},
      {0, 1, int64_t{1} << 32},
      {0x8000, 2, 0x200008000},
      {0xFFFFFFFFu, 0x7FFFFFFFu, kMax},
      {0, 0x80000000u, kMin},
      {0xFFFFFFFFu, 0xFFFFFFFFu, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::JoinHalves(c.low, c.high), c.joined) << c.low << " " << c.high;
}

TEST_F(FileServerUnderWine, OpenFileEnumerationFails) { EXPECT_FALSE(server->ListOpenFiles()); }

TEST_F(FileServerUnderWine, SessionEnumerationWithNoSessionsGivesAnEmptyList) {
  std::optional<std::vector<platform::Session>> sessions = server->ListSessions();
  ASSERT_TRUE(sessions);
  EXPECT_TRUE(sessions->empty());
}

// Wine's IP helper has no calls for a connection's statistics.
TEST_F(FileServerUnderWine, PeerTrafficCannotBeTold) { EXPECT_FALSE(server->TakePeerTraffic()); }

}  // namespace
