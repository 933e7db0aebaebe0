/*
 * Drives the per-user and per-client accounting through a fake file server and checks what ends up
 * in the day store; each Sample call takes the server's next queued rows. Each sample's rows add
 * to today's record by user name and by client address. Empty samples write nothing, and a restart
 * continues from the stored record. A new day starts a fresh record and prunes days older than the
 * kept count. A failed read is logged once per outage, and TopUsers folds the tail into the other
 * row.
 */
#include "agent/peers/peer_accounting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_file_server.h"
#include "fake_profile_files.h"
#include "support/log_text.h"

namespace {

using platform::PeerTraffic;

class PeerAccountingTest : public testing::Test {
 protected:
  PeerAccountingTest() { clock.now = platform::UtcTime(2026, 12, 13, 10, 0, 0); }

  // One sample that took these rows.
  void Sample(std::optional<std::vector<PeerTraffic>> rows) {
    // Queues the rows the fake server gives on the next read; nullopt stands for a read that gave
    // no figures.
    server.peerTraffic.push_back(std::move(rows));
    accounting.Sample(clock.now);
  }

  platform::FakeClock clock;
  FakeLog log{clock};
  platform::FakeProfileFiles files;
  platform::FakeFileServer server;
  TrafficStore calendar{files, clock, "day", "hour", log.log};
  PeerDayStore store{files, "users"};
  // The last argument, 30, is the number of days kept, as the pruning test shows.
  PeerAccounting accounting{store, calendar, server, log.log, 30};
};

TEST_F(PeerAccountingTest, EachSampleAddsToTheDaysUsersAndClients) {
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 100, 10}, {"bob", "10.0.0.2", 200, 20}});
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.2", 1, 2}, {"", "10.0.0.3", 5, 6}});

  EXPECT_EQ(store.Day("2026-12-13").users,
            (PeerTable{{"alice", {101, 12}}, {"bob", {200, 20}}, {kUnattributedRow, {5, 6}}}));
  // A connection with no session still has its address.
  EXPECT_EQ(store.Day("2026-12-13").clients,
            (PeerTable{{"10.0.0.1", {100, 10}}, {"10.0.0.2", {201, 22}}, {"10.0.0.3", {5, 6}}}));
}

TEST_F(PeerAccountingTest, ASampleThatMovedNothingWritesNothing) {
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 100, 10}});
  // files.writes counts writes to the fake files; none of the three samples below may add one.
  int writes = files.writes;
  Sample(std::vector<PeerTraffic>{});
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 0, 0}});
  Sample(std::nullopt);
  EXPECT_EQ(files.writes, writes);
}

TEST_F(PeerAccountingTest, ARestartGoesOnFromTheDaysRecord) {
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 100, 10}});
  // A second accounting over the same store starts from the stored 100/10 and adds 1/1.
  PeerAccounting restarted{store, calendar, server, log.log, 30};
  server.peerTraffic.push_back(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 1, 1}});
  restarted.Sample(clock.now);
  EXPECT_EQ(store.Day("2026-12-13").users, (PeerTable{{"alice", {101, 11}}}));
}

TEST_F(PeerAccountingTest, ANewDayStartsAfreshAndPrunesDaysPastTheKeptOnes) {
  store.WriteDay("2026-11-12", {{{"old", {1, 1}}}, {{"10.9.9.9", {1, 1}}}});
  store.WriteDay("2026-11-13", {{{"gone", {1, 1}}}, {}});
  store.WriteDay("2026-11-14", {{{"kept", {1, 1}}}, {}});
  Sample(std::vector<PeerTraffic>{{"alice", "10.0.0.1", 100, 10}});
  // Five seconds into the next day.
  clock.now = platform::UtcTime(2026, 12, 14, 0, 0, 5);
  Sample(std::vector<PeerTraffic>{{"bob", "10.0.0.2", 7, 7}});

  EXPECT_EQ(store.Day("2026-12-13").users, (PeerTable{{"alice", {100, 10}}}));
  EXPECT_EQ(store.Day("2026-12-14").users, (PeerTable{{"bob", {7, 7}}}));
  // 30 days kept before 2026-12-14 reach back to 2026-11-14.
  EXPECT_EQ(store.Day("2026-11-12"), PeerDay{});
  EXPECT_EQ(store.Day("2026-11-13"), PeerDay{});
  EXPECT_EQ(store.Day("2026-11-14").users, (PeerTable{{"kept", {1, 1}}}));
}

TEST_F(PeerAccountingTest, FiguresThatCannotBeToldAreLoggedOnceUntilTheyCanAgain) {
  // The first nullopt logs and the second does not repeat it. The empty vector is a successful
  // read and ends the outage, and the last nullopt logs again, for two lines in all.
  Sample(std::nullopt);
  Sample(std::nullopt);
  Sample(std::vector<PeerTraffic>{});
  Sample(std::nullopt);
  std::string text = log.Drain();
  const std::string line = "traffic per user and client cannot be read";
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << text;
}

TEST_F(PeerAccountingTest, TopUsersKeepsTheLargestAndAddsUpTheRest) {
  Sample(std::vector<PeerTraffic>{
      {"a", "1", 10, 0}, {"b", "1", 30, 0}, {"c", "1", 20, 0}, {"", "2", 5, 0}});
  // Users are b 30, c 20, a 10 and the unattributed 5. The top two are kept, and a plus the
  // unattributed row fold into the other row as 10+5 = 15.
  std::vector<PeerRow> top = accounting.TopUsers(2);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].name, "b");
  EXPECT_EQ(top[1].name, "c");
  EXPECT_EQ(top[2].name, kOtherRow);
  EXPECT_EQ(top[2].traffic, (TrafficPair{15, 0}));
  // Room for none gives no rows at all, not even the other row.
  EXPECT_TRUE(accounting.TopUsers(0).empty());
  // With room for all, (other) is still there, with nothing.
  EXPECT_EQ(accounting.TopUsers(10).back().traffic, (TrafficPair{}));
}

TEST(PeerDayStore, ADayKeepsBothTablesWhateverTheirNamesHold) {
  platform::FakeProfileFiles files;
  PeerDayStore store{files, "users"};
  // Names holding '|' and the empty name must come back unchanged.
  PeerDay day{{{"a|b", {1, 2}}, {"", {3, 4}}}, {{"|", {5, 6}}}};
  ASSERT_TRUE(store.WriteDay("2026-12-01", day));
  EXPECT_EQ(store.Day("2026-12-01"), day);
  EXPECT_EQ(store.Day("2026-12-02"), PeerDay{});
  // A record written by hand without its clients still gives its users.
  files.WriteValue("days", "2026-12-03", "alice,1,2", "users");
  EXPECT_EQ(store.Day("2026-12-03"), (PeerDay{{{"alice", {1, 2}}}, {}}));
}

TEST(PeerDayStore, SumAddsTheDaysInTheRangeOnly) {
  platform::FakeProfileFiles files;
  PeerDayStore store{files, "users"};
  store.WriteDay("2026-12-01", {{{"alice", {1, 2}}}, {}});
  store.WriteDay("2026-12-02", {{{"alice", {10, 20}}, {"bob", {5, 5}}}, {{"10.0.0.1", {9, 9}}}});
  store.WriteDay("2026-12-03", {{{"bob", {100, 100}}}, {}});
  // Both ends of the range are included: 12-01 and 12-02 add alice up to 11/22, while 12-03 is
  // left out.
  EXPECT_EQ(store.Sum(PeerKind::kUser, "2026-12-01", "2026-12-02"),
            (PeerTable{{"alice", {11, 22}}, {"bob", {5, 5}}}));
  EXPECT_EQ(store.Sum(PeerKind::kClient, "2026-12-01", "2026-12-03"),
            (PeerTable{{"10.0.0.1", {9, 9}}}));
  EXPECT_TRUE(store.Sum(PeerKind::kUser, "2026-12-04", "2026-12-31").empty());
}

}  // namespace
