#include "http_server/connection_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using platform::HttpAddress;
using platform::http::ConnectionSlot;
using platform::http::ConnectionTable;
using platform::http::HostOf;

HttpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

// 2001:db8:0:SITE::HOST
HttpAddress V6(uint8_t site, uint8_t host) {
  return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, site, 0, 0, 0, 0, 0, 0, 0, host};
}

TEST(ConnectionHost, SitesAndLoopbackCountAsOneHostEach) {
  const HttpAddress v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    HttpAddress a, b;
    bool same;
  } cases[] = {
      {"two IPv4 addresses", V4(192, 0, 2, 1), V4(192, 0, 2, 2), false},
      {"an IPv4 address and itself", V4(192, 0, 2, 1), V4(192, 0, 2, 1), true},
      {"two addresses of one /64", V6(1, 1), V6(1, 200), true},
      {"addresses of neighbouring /64s", V6(1, 1), V6(2, 1), false},
      {"two addresses in 127/8", V4(127, 0, 0, 1), V4(127, 9, 8, 7), true},
      {"IPv4 and IPv6 loopback", V4(127, 0, 0, 2), v6Loopback, true},
      {"loopback and the null /64 it lies in", v6Loopback,
       HttpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, false},
      {"an IPv4 address and its IPv6 /64", V4(10, 0, 0, 1),
       HttpAddress{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostOf(c.a) == HostOf(c.b), c.same) << c.name;
}

// A table of 4 connections, 2 per host, whose connections note when they are closed.
class ConnectionTableTest : public testing::Test {
 protected:
  struct Connection {
    std::shared_ptr<ConnectionSlot> slot;
    bool closed = false;
  };

  // Reserves and admits; the connection, or none when it is turned away.
  Connection* Open(const HttpAddress& peer) {
    if (!table_->Reserve(0)) return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->slot = table_->Admit(peer);
    if (!connection->slot) return nullptr;
    connections_.push_back(std::move(connection));
    return connections_.back().get();
  }
  void Await(Connection* connection) {
    connection->slot->AwaitingRequest([connection] { connection->closed = true; });
  }
  // What the connection's own close does once told to.
  void Gone(Connection* connection) { connection->slot.reset(); }

  std::shared_ptr<ConnectionTable> table_ = std::make_shared<ConnectionTable>(4, 2);
  std::vector<std::unique_ptr<Connection>> connections_;
};

TEST_F(ConnectionTableTest, AFullHostClosesItsOwnConnectionWaitingLongest) {
  Connection* first = Open(V6(1, 1));
  Connection* second = Open(V6(1, 2));
  Await(first);
  Await(second);
  Connection* third = Open(V6(1, 3));
  ASSERT_NE(third, nullptr) << "room made within the site";
  EXPECT_TRUE(first->closed);
  EXPECT_FALSE(second->closed);
  Connection* other = Open(V6(2, 1));
  ASSERT_NE(other, nullptr) << "another site is not held up";
  EXPECT_FALSE(second->closed);
}

TEST_F(ConnectionTableTest, AHostWhoseConnectionsAreAllBusyIsTurnedAway) {
  Connection* first = Open(V4(192, 0, 2, 1));
  Connection* second = Open(V4(192, 0, 2, 1));
  Await(first);
  first->slot->RequestArrived();  // busy with its request now
  EXPECT_EQ(Open(V4(192, 0, 2, 1)), nullptr);
  EXPECT_FALSE(first->closed);
  EXPECT_FALSE(second->closed);
  Gone(second);
  EXPECT_NE(Open(V4(192, 0, 2, 1)), nullptr) << "room once one has gone";
}

TEST_F(ConnectionTableTest, AFullTableClosesTheConnectionWaitingLongestOfTheHostHoldingMost) {
  Connection* lone = Open(V6(1, 1));
  Connection* crowdWaitingLess = Open(V6(2, 1));
  Connection* crowdWaitingLongest = Open(V6(2, 2));
  Connection* other = Open(V6(3, 1));
  Await(lone);
  Await(crowdWaitingLongest);
  Await(crowdWaitingLess);
  Await(other);
  ASSERT_NE(Open(V6(4, 1)), nullptr);
  EXPECT_FALSE(lone->closed) << "waiting longest, but its host holds one";
  EXPECT_TRUE(crowdWaitingLongest->closed) << "the crowding host's own waiting longest";
  EXPECT_FALSE(crowdWaitingLess->closed);
  EXPECT_FALSE(other->closed);
}

TEST_F(ConnectionTableTest, AFullTableOfEvenHostsClosesTheConnectionWaitingLongest) {
  Connection* oldest = Open(V6(1, 1));
  Connection* busy = Open(V6(2, 1));
  Connection* younger = Open(V6(3, 1));
  Connection* idle = Open(V6(4, 1));
  Await(busy);
  Await(oldest);  // waits again: a kept connection between requests
  busy->slot->RequestArrived();
  Await(younger);
  Await(idle);
  ASSERT_NE(Open(V6(5, 1)), nullptr);
  EXPECT_FALSE(busy->closed) << "busy with a request";
  EXPECT_TRUE(oldest->closed);
  EXPECT_FALSE(younger->closed);
  ASSERT_NE(Open(V6(6, 1)), nullptr);
  EXPECT_TRUE(younger->closed) << "the next one waiting longest";
  EXPECT_FALSE(idle->closed);
}

TEST_F(ConnectionTableTest, AcceptingPausesWhileEveryConnectionIsBusyAndResumesWhenOneEnds) {
  std::vector<size_t> resumed;
  table_->SetResume([&](size_t acceptor) { resumed.push_back(acceptor); });
  std::vector<Connection*> open;
  for (uint8_t site = 1; site <= 4; ++site) open.push_back(Open(V6(site, 1)));
  EXPECT_FALSE(table_->Reserve(7));
  EXPECT_TRUE(resumed.empty());
  Gone(open[2]);
  EXPECT_EQ(resumed, std::vector<size_t>{7});
  EXPECT_TRUE(table_->Reserve(7));
  table_->Unreserve();
}

TEST_F(ConnectionTableTest, AConnectionIsClosedForAnotherOnceAtMost) {
  Connection* first = Open(V6(1, 1));
  int closes = 0;
  first->slot->AwaitingRequest([&closes] { ++closes; });
  Open(V6(1, 2));
  ASSERT_NE(Open(V6(1, 3)), nullptr);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Open(V6(1, 4)), nullptr) << "the one closing is no longer waiting";
  EXPECT_EQ(closes, 1);
}

}  // namespace
