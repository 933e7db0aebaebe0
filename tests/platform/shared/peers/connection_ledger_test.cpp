// Whose bytes moved: the file server's connections joined to its sessions, sample by sample.
#include "peers/connection_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "support/peer_traffic_print.h"

namespace {

using platform::ClientSession;
using platform::ConnectionBytes;
using platform::PeerTraffic;
using platform::TcpEnds;

constexpr uint16_t kSmb = 445;

platform::PeerAddress V4(uint8_t last) { return platform::MappedIpv4({10, 0, 0, last}); }

// A connection from 10.0.0.<client>:<port> to the server's SMB port.
ConnectionBytes Connection(uint8_t client, uint16_t port, uint64_t sent, uint64_t received) {
  return {{V4(100), kSmb, V4(client), port}, sent, received};
}

ConnectionBytes Ipv6Connection(const char* client, uint64_t sent, uint64_t received) {
  return {
      {*platform::ParsePeerAddress("fd00::100"), kSmb, *platform::ParsePeerAddress(client), 50000},
      sent,
      received};
}

std::vector<PeerTraffic> Sorted(std::vector<PeerTraffic> rows) {
  std::sort(rows.begin(), rows.end(), [](const PeerTraffic& a, const PeerTraffic& b) {
    return std::tie(a.user, a.client) < std::tie(b.user, b.client);
  });
  return rows;
}

struct Step {
  std::vector<ConnectionBytes> live;
  std::vector<ClientSession> sessions;
  std::vector<PeerTraffic> expected;
};

struct LedgerCase {
  const char* name;
  std::vector<Step> steps;
};

class ConnectionLedgerTest : public testing::TestWithParam<LedgerCase> {};

TEST_P(ConnectionLedgerTest, CountsEachIntervalOnceToItsSession) {
  platform::ConnectionLedger ledger;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    EXPECT_EQ(Sorted(ledger.Sample(step.live, step.sessions)), Sorted(step.expected))
        << "sample " << i;
  }
}

const std::vector<ClientSession> kAlice = {{"\\\\10.0.0.1", "alice", 60}};

INSTANTIATE_TEST_SUITE_P(
    Joins, ConnectionLedgerTest,
    testing::Values(
        LedgerCase{"FirstSightLearnsAndCountsNothing",
                   {{{Connection(1, 50000, 900, 100)}, kAlice, {}},
                    {{Connection(1, 50000, 1900, 150)}, kAlice, {{"alice", "10.0.0.1", 1000, 50}}},
                    {{Connection(1, 50000, 1900, 150)}, kAlice, {}}}},
        LedgerCase{"AConnectionMetLaterStartsFromWhereItStands",
                   {{{}, {}, {}},
                    {{Connection(1, 50000, 700, 70)}, kAlice, {}},
                    {{Connection(1, 50000, 800, 70)}, kAlice, {{"alice", "10.0.0.1", 100, 0}}}}},
        LedgerCase{"TwoUsersFromTwoClients",
                   {{{Connection(1, 50000, 0, 0), Connection(2, 40000, 0, 0)},
                     {kAlice[0], {"10.0.0.2", "bob", 5}},
                     {}},
                    {{Connection(1, 50000, 100, 10), Connection(2, 40000, 200, 20)},
                     {kAlice[0], {"10.0.0.2", "bob", 15}},
                     {{"alice", "10.0.0.1", 100, 10}, {"bob", "10.0.0.2", 200, 20}}}}},
        LedgerCase{"ChannelsFromOneClientAddUp",
                   {{{Connection(1, 50000, 0, 0), Connection(1, 50001, 0, 0)}, kAlice, {}},
                    {{Connection(1, 50000, 100, 10), Connection(1, 50001, 200, 20)},
                     kAlice,
                     {{"alice", "10.0.0.1", 300, 30}}}}},
        LedgerCase{"SeveralSessionsFromOneAddressCountToTheLongestConnected",
                   {{{Connection(1, 50000, 0, 0)}, {}, {}},
                    {{Connection(1, 50000, 100, 10)},
                     {{"10.0.0.1", "bob", 30}, {"10.0.0.1", "carol", 90}, {"10.0.0.1", "dave", 2}},
                     {{"carol", "10.0.0.1", 100, 10}}}}},
        LedgerCase{"NoSessionIsUnattributedThenFollowsTheSession",
                   {{{Connection(3, 30000, 0, 0)}, {}, {}},
                    {{Connection(3, 30000, 100, 10)}, {}, {{"", "10.0.0.3", 100, 10}}},
                    {{Connection(3, 30000, 300, 30)},
                     {{"\\\\10.0.0.3", "erin", 1}},
                     {{"erin", "10.0.0.3", 200, 20}}}}},
        LedgerCase{"ASessionEndedWhileItsConnectionLivesLeavesItsUser",
                   {{{Connection(1, 50000, 0, 0)}, kAlice, {}},
                    {{Connection(1, 50000, 100, 10)}, {}, {{"alice", "10.0.0.1", 100, 10}}}}},
        LedgerCase{"AGoneConnectionTakesItsLastBytesWithIt",
                   {{{Connection(1, 50000, 0, 0)}, kAlice, {}},
                    {{}, kAlice, {}},
                    {{Connection(1, 50000, 500, 50)}, kAlice, {}},
                    {{Connection(1, 50000, 600, 50)}, kAlice, {{"alice", "10.0.0.1", 100, 0}}}}},
        LedgerCase{"CountsThatWentBackStartAfresh",
                   {{{Connection(1, 50000, 1000, 100)}, kAlice, {}},
                    {{Connection(1, 50000, 40, 200)}, kAlice, {}},
                    {{Connection(1, 50000, 90, 260)}, kAlice, {{"alice", "10.0.0.1", 50, 60}}}}},
        LedgerCase{"Ipv6ClientsAndIpv4MappedOnes",
                   {{{Ipv6Connection("fd00::5", 0, 0), Ipv6Connection("::ffff:10.0.0.6", 0, 0)},
                     {{"\\\\[fd00::5]", "frank", 3}, {"10.0.0.6", "grace", 3}},
                     {}},
                    {{Ipv6Connection("fd00::5", 10, 1), Ipv6Connection("::ffff:10.0.0.6", 20, 2)},
                     {{"\\\\[fd00::5]", "frank", 13}, {"10.0.0.6", "grace", 13}},
                     {{"frank", "fd00::5", 10, 1}, {"grace", "10.0.0.6", 20, 2}}}}}),
    [](const testing::TestParamInfo<LedgerCase>& info) { return info.param.name; });

TEST(ConnectionLedger, CountsFromFirstSightAndAfreshAfterCountsWentBack) {
  platform::ConnectionLedger ledger;
  const TcpEnds ends = Connection(1, 50000, 0, 0).ends;
  EXPECT_FALSE(ledger.Counting(ends));
  ledger.Sample({Connection(1, 50000, 500, 5)}, {});
  EXPECT_TRUE(ledger.Counting(ends));
  ledger.Sample({Connection(1, 50000, 10, 5)}, {});
  EXPECT_FALSE(ledger.Counting(ends)) << "a new connection between the same ends";
  ledger.Sample({}, {});
  EXPECT_FALSE(ledger.Counting(ends)) << "gone";
}

}  // namespace
