// Whose bytes moved: smbd's connections joined to sessions, sample by sample.
#include "file_server/peers/peer_ledger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/peer_traffic_print.h"

namespace {

using namespace platform::posix;
using platform::PeerTraffic;

constexpr uint16_t kSmb = 445;

// The address 10.0.0.<last> with the given port.
SocketEndpoint V4(uint8_t last, uint16_t port) {
  const uint8_t address[4] = {10, 0, 0, last};
  return Ipv4Endpoint(address, port);
}

// A connection from 10.0.0.<client>:<port> to the server, as the kernel gives it.
TcpConnection Connection(uint8_t client, uint16_t port, uint64_t sent, uint64_t received,
                         uint64_t cookie = 1) {
  TcpConnection connection;
  connection.id = {AF_INET6, V4(100, kSmb), V4(client, port), cookie};
  // The inode encodes client and port: client 1, port 50000 gives 1050000. The owners maps use
  // that key to give the owning pid.
  connection.inode = 1000000u * client + port;
  connection.sent = sent;
  connection.received = received;
  return connection;
}

SambaSession Session(uint64_t id, const std::string& user, uint32_t pid, uint8_t client,
                     uint16_t port) {
  // Fields in order: id, user, pid as text, and hostname in smbstatus form, from which the ledger
  // can parse the peer.
  return {id, user, std::to_string(pid),
          "ipv4:10.0.0." + std::to_string(client) + ":" + std::to_string(port)};
}

// Orders by user, then client, so comparisons do not depend on the order Sample returns rows in.
std::vector<PeerTraffic> Sorted(std::vector<PeerTraffic> rows) {
  std::sort(rows.begin(), rows.end(), [](const PeerTraffic& a, const PeerTraffic& b) {
    return std::tie(a.user, a.client) < std::tie(b.user, b.client);
  });
  return rows;
}

// Adds up one field, chosen by member pointer, over the rows.
int64_t Sum(const std::vector<PeerTraffic>& rows, int64_t PeerTraffic::*field) {
  int64_t sum = 0;
  for (const PeerTraffic& row : rows) sum += row.*field;
  return sum;
}

struct Step {
  ConnectionSample sample;
  std::vector<PeerTraffic> expected;
};

struct LedgerCase {
  const char* name;
  std::vector<Step> steps;
};

class PeerLedgerTest : public testing::TestWithParam<LedgerCase> {};

// One ledger runs through every step of a case, so each sample is measured against what earlier
// ones left.
TEST_P(PeerLedgerTest, CountsEachIntervalOnceToItsSession) {
  PeerLedger ledger;
  for (size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    std::vector<PeerTraffic> rows = Sorted(ledger.Sample(step.sample));
    EXPECT_EQ(rows, Sorted(step.expected)) << "sample " << i;
    // The rows add up to what the connections moved in the interval.
    int64_t sent = 0;
    // The expected sent total, summed from the expected rows.
    for (const PeerTraffic& row : step.expected) sent += row.sent;
    EXPECT_EQ(Sum(rows, &PeerTraffic::sent), sent) << "sample " << i;
  }
}

ConnectionSample Live(std::vector<TcpConnection> live, std::vector<SambaSession> sessions,
                      std::map<uint64_t, uint32_t> owners = {}) {
  ConnectionSample sample;
  sample.live = std::move(live);
  sample.sessions = std::move(sessions);
  sample.owners = std::move(owners);
  // With destroys watched, a connection that leaves live is awaited in a later destroyed list
  // instead of being dropped.
  sample.destroyWatched = true;
  return sample;
}

ConnectionSample Closed(std::vector<TcpConnection> destroyed, std::vector<SambaSession> sessions,
                        std::vector<TcpConnection> live = {}) {
  ConnectionSample sample = Live(std::move(live), std::move(sessions));
  // destroyed carries the final counters of connections that closed; live may hold others.
  sample.destroyed = std::move(destroyed);
  return sample;
}

const std::vector<SambaSession> kAlice = {Session(1, "alice", 501, 1, 50000)};

// The very first sample is only a baseline, and a row is the rise since the last reading: 1900 −
// 900 = 1000 sent. A connection met later counts whole. Pid 501's session gets both of its
// connections, and with two sessions the lower id, 4, wins. Without owners the peer finds the
// session. A pid learned earlier gives dave 300 − 100 = 200. A reused port adds cookie 2's 40/4 to
// the closed one's 50/0, giving 90/4. A reading that went back is skipped, then 1500 − 1000 = 500.
INSTANTIATE_TEST_SUITE_P(
    Joins, PeerLedgerTest,
    testing::Values(
        LedgerCase{
            "FirstSampleLearnsAndCountsNothing",
            {{Live({Connection(1, 50000, 900, 100)}, kAlice, {{1050000, 501}}), {}},
             {Live({Connection(1, 50000, 1900, 150)}, kAlice), {{"alice", "10.0.0.1", 1000, 50}}},
             {Live({Connection(1, 50000, 1900, 150)}, kAlice), {}}}},
        LedgerCase{"AConnectionFirstMetLaterCountsWhole",
                   {{Live({}, {}), {}},
                    {Live({Connection(1, 50000, 700, 70)}, kAlice, {{1050000, 501}}),
                     {{"alice", "10.0.0.1", 700, 70}}}}},
        LedgerCase{"TwoChannelsOfOneProcessGoToItsSession",
                   {{Live({}, {}), {}},
                    {Live({Connection(1, 50000, 100, 10), Connection(2, 40000, 200, 20)}, kAlice,
                          {{1050000, 501}, {2040000, 501}}),
                     {{"alice", "10.0.0.1", 100, 10}, {"alice", "10.0.0.2", 200, 20}}}}},
        LedgerCase{"AProcessWithTwoSessionsCountsToTheOldest",
                   {{Live({}, {}), {}},
                    {Live({Connection(1, 50000, 100, 10)},
                          {Session(9, "bob", 501, 1, 50000), Session(4, "carol", 501, 1, 50000)},
                          {{1050000, 501}}),
                     {{"carol", "10.0.0.1", 100, 10}}}}},
        LedgerCase{
            "WithoutItsProcessTheSessionIsFoundByItsPeer",
            {{Live({}, {}), {}},
             {Live({Connection(1, 50000, 100, 10)}, kAlice), {{"alice", "10.0.0.1", 100, 10}}}}},
        LedgerCase{"NoSessionYetIsUnattributedThenFollowsTheSession",
                   {{Live({}, {}), {}},
                    {Live({Connection(3, 30000, 100, 10)}, {}, {{3030000, 777}}),
                     {{"", "10.0.0.3", 100, 10}}},
                    {Live({Connection(3, 30000, 300, 30)}, {Session(2, "dave", 777, 3, 1)}),
                     {{"dave", "10.0.0.3", 200, 20}}}}},
        LedgerCase{
            "AUserRenamedBetweenSamplesTakesTheNextInterval",
            {{Live({Connection(1, 50000, 0, 0)}, kAlice, {{1050000, 501}}), {}},
             {Live({Connection(1, 50000, 100, 10)}, kAlice), {{"alice", "10.0.0.1", 100, 10}}},
             {Live({Connection(1, 50000, 250, 10)}, {Session(1, "alicia", 501, 1, 50000)}),
              {{"alicia", "10.0.0.1", 150, 0}}}}},
        LedgerCase{
            "AClosedConnectionGivesItsLastBytesOnce",
            {{Live({Connection(1, 50000, 100, 10)}, kAlice, {{1050000, 501}}), {}},
             {Closed({Connection(1, 50000, 600, 60)}, kAlice), {{"alice", "10.0.0.1", 500, 50}}},
             {Live({}, kAlice), {}}}},
        LedgerCase{"AConnectionOpenedAndClosedBetweenSamplesCountsWhole",
                   {{Live({}, {}), {}},
                    {Closed({Connection(4, 40000, 10'000'000, 5000)}, {}),
                     {{"", "10.0.0.4", 10'000'000, 5000}}}}},
        LedgerCase{
            "AReusedPortIsAnotherConnection",
            {{Live({Connection(1, 50000, 100, 10, 1)}, kAlice, {{1050000, 501}}), {}},
             {Closed({Connection(1, 50000, 150, 10, 1)}, kAlice, {Connection(1, 50000, 40, 4, 2)}),
              {{"alice", "10.0.0.1", 90, 4}}}}},
        LedgerCase{
            "AReadThatWentBackIsPassedOverAndTheUserKept",
            {{Live({Connection(1, 50000, 1000, 10)}, kAlice, {{1050000, 501}}), {}},
             {Live({Connection(1, 50000, 0, 0)}, {}), {}},
             {Closed({Connection(1, 50000, 1500, 10)}, {}), {{"alice", "10.0.0.1", 500, 0}}}}}),
    [](const testing::TestParamInfo<LedgerCase>& info) { return info.param.name; });

TEST(PeerLedger, AConnectionGoneUnseenWaitsForItsLastFiguresAWhile) {
  PeerLedger ledger;
  ledger.Sample(Live({Connection(1, 50000, 100, 10)}, kAlice, {{1050000, 501}}));
  // While destroy notices are watched, a connection missing from live is kept.
  ledger.Sample(Live({}, kAlice));
  ledger.Sample(Live({}, kAlice));
  // Its notice came late: still credited, to the user it had.
  EXPECT_EQ(ledger.Sample(Closed({Connection(1, 50000, 400, 10)}, {})),
            (std::vector<PeerTraffic>{{"alice", "10.0.0.1", 300, 0}}));
  // After its notice, the connection is forgotten.
  EXPECT_TRUE(ledger.Known().empty());

  ledger.Sample(Live({Connection(2, 50000, 100, 10)}, {}));
  // With no notice at all, connection 2 is dropped once three absent samples have passed.
  for (int i = 0; i < 3; ++i) ledger.Sample(Live({}, {}));
  EXPECT_TRUE(ledger.Known().empty()) << "given up after a few samples";
}

TEST(PeerLedger, WithoutDestroyNoticesAGoneConnectionIsDroppedAtOnce) {
  PeerLedger ledger;
  ConnectionSample first = Live({Connection(1, 50000, 100, 10)}, kAlice);
  // With destroys unwatched no notice can come, so one absent sample drops the connection.
  first.destroyWatched = false;
  ledger.Sample(first);
  ConnectionSample gone = Live({}, kAlice);
  gone.destroyWatched = false;
  ledger.Sample(gone);
  EXPECT_TRUE(ledger.Known().empty());
}

TEST(PeerLedger, ASessionWhoseConnectionIsUnknownCallsForADump) {
  PeerLedger ledger;
  ledger.Sample(Live({Connection(1, 50000, 0, 0)}, kAlice, {{1050000, 501}}));
  // Session 1 is found by its peer, and session 2 by pid 501, which owns the known connection.
  // Session 4's unix hostname has no peer to look for. Only bob's session 3, pid 600 from an
  // unseen peer, is returned.
  EXPECT_EQ(ledger.Unfound({kAlice[0],
                            Session(2, "alice", 501, 9, 9),
                            Session(3, "bob", 600, 2, 40000),
                            {4, "eve", "x", "unix:/run/socket"}}),
            std::set<uint64_t>{3})
      << "found by its peer or its process, or with no peer to look for";
  // The owners map tied this connection's inode to pid 501.
  EXPECT_TRUE(ledger.Owned(Connection(1, 50000, 0, 0).id));
}

TEST(ClientAddress, IsDottedForIpv4AlsoOverIpv6) {
  // The port is left out, giving only the dotted address.
  EXPECT_EQ(ClientAddress(V4(7, 1)), "10.0.0.7");
  SocketEndpoint v6;
  v6.address = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  // IPv6 comes out in compressed form.
  EXPECT_EQ(ClientAddress(v6), "fd00::1");
}

}  // namespace
