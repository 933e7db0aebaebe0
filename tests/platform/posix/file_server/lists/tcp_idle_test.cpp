// Idle times of smbd's connections from the kernel's socket diagnostics: over
// real loopback connections, and with a scripted kernel for when the whole
// table is walked.
#include "file_server/lists/tcp_idle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "io/unique_fd.h"

namespace {

using namespace platform::posix;

// The bytes of 127.0.0.1.
constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

// The local port the kernel gave a socket, in host byte order.
uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Port 0 of the zeroed address lets the kernel pick the server's port.
TEST(TcpIdle, OnlyConnectionsOnTheGivenLocalPortsAndStillOpen) {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  uint16_t serverPort = LocalPort(listener.get());
  address.sin_port = htons(serverPort);
  UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd served(accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(served.valid());
  // The client socket's own end is the served connection's peer.
  SocketEndpoint clientEnd = Ipv4Endpoint(kLoopback, LocalPort(client.get()));
  SocketEndpoint serverEnd = Ipv4Endpoint(kLoopback, serverPort);

  TcpIdleReader reader;
  // Port 1 is listed with nothing on it. Knowing no connection yet, the reader walks the table and
  // keys times by the peer of each socket whose local port is listed.
  std::optional<TcpIdleTimes> walked = reader.Read({1, serverPort}, {clientEnd});
  ASSERT_TRUE(walked);
  EXPECT_TRUE(walked->contains(clientEnd)) << "the served connection's peer";
  // The client socket's local port is ephemeral, not listed, so its peer serverEnd is absent.
  EXPECT_FALSE(walked->contains(serverEnd)) << "the client's own socket is no server's";

  // The connection is known now, so it is found by its socket id.
  std::optional<TcpIdleTimes> lookedUp = reader.Read({1, serverPort}, {clientEnd});
  ASSERT_TRUE(lookedUp);
  EXPECT_TRUE(lookedUp->contains(clientEnd)) << "found again by its id";

  served.reset();
  client.reset();
  // With both ends closed, the lookup finds nothing.
  std::optional<TcpIdleTimes> closed = reader.Read({1, serverPort}, {clientEnd});
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->contains(clientEnd));

  // A fresh reader knows nothing and walks. serverPort ^ 1 always differs from serverPort, so the
  // connection's local port is not listed.
  std::optional<TcpIdleTimes> other =
      TcpIdleReader().Read({static_cast<uint16_t>(serverPort ^ 1)}, {clientEnd});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->contains(clientEnd));
}

// A kernel whose table the test sets, counting walks and lookups.
struct ScriptedKernel {
  std::vector<TcpConnection> table;
  bool failing = false;
  int walks = 0;
  int lookups = 0;

  // The walk ignores its arguments and returns the whole table. The lookup returns the rows whose
  // id was asked for. Both count their calls and fail while failing is set. The lambdas capture
  // this, so the kernel must outlive the reader and not move.
  TcpIdleReader Reader() {
    return TcpIdleReader(
        [this](const std::vector<uint16_t>&,
               uint32_t) -> std::optional<std::vector<TcpConnection>> {
          ++walks;
          if (failing) return std::nullopt;
          return table;
        },
        [this](const std::vector<TcpSocketId>& ids) -> std::optional<std::vector<TcpConnection>> {
          ++lookups;
          if (failing) return std::nullopt;
          std::vector<TcpConnection> found;
          for (const TcpConnection& connection : table) {
            if (std::find(ids.begin(), ids.end(), connection.id) != ids.end())
              found.push_back(connection);
          }
          return found;
        });
  }
};

SocketEndpoint Peer(uint16_t port) { return Ipv4Endpoint(kLoopback, port); }

TcpConnection Connection(uint16_t peerPort, uint32_t idleMs, uint64_t cookie = 1) {
  TcpConnection connection;
  connection.id = {AF_INET, Peer(445), Peer(peerPort), cookie};
  connection.state = TCP_ESTABLISHED;
  connection.idleMs = idleMs;
  return connection;
}

// A walk gives times for every table row, a lookup only for the asked peers' known ids. Once 5009
// was walked for in vain it causes no more walks. When cookie 2 replaces the id known for 5000,
// the lookup finds nothing. With no id left, the last step makes neither call.
TEST(TcpIdle, TheTableIsWalkedOnlyForASessionWhoseConnectionIsNotKnown) {
  ScriptedKernel kernel;
  kernel.table = {Connection(5000, 100), Connection(5001, 200)};
  TcpIdleReader reader = kernel.Reader();
  const std::vector<uint16_t> ports = {445};

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<SocketEndpoint> peers;
    // Totals since the first step.
    int walks;    // in all, after the step
    int lookups;  // likewise
    TcpIdleTimes times;
  } steps[] = {
      {"the first read walks", [] {}, {Peer(5000)}, 1, 0, {{Peer(5000), 100}, {Peer(5001), 200}}},
      {"known connections are looked up",
       [&] { kernel.table[0].idleMs = 150; },
       {Peer(5000), Peer(5001)},
       1,
       1,
       {{Peer(5000), 150}, {Peer(5001), 200}}},
      {"a new session's connection walks again",
       [&] { kernel.table.push_back(Connection(5002, 300)); },
       {Peer(5000), Peer(5001), Peer(5002)},
       2,
       1,
       {{Peer(5000), 150}, {Peer(5001), 200}, {Peer(5002), 300}}},
      {"a session no walk finds walks once",
       [] {},
       {Peer(5000), Peer(5009)},
       3,
       1,
       {{Peer(5000), 150}, {Peer(5001), 200}, {Peer(5002), 300}}},
      {"and then not again", [] {}, {Peer(5000), Peer(5009)}, 3, 2, {{Peer(5000), 150}}},
      {"a port reused by a younger socket is not the one known",
       [&] { kernel.table[0] = Connection(5000, 10, 2); },
       {Peer(5000), Peer(5009)},
       3,
       3,
       {}},
      {"nor walked for: its session is of the connection that closed",
       [] {},
       {Peer(5000), Peer(5009)},
       3,
       3,
       {}},
  };
  for (const Step& step : steps) {
    // Names the step in any failure.
    SCOPED_TRACE(step.what);
    step.change();
    std::optional<TcpIdleTimes> times = reader.Read(ports, step.peers);
    ASSERT_TRUE(times);
    EXPECT_EQ(*times, step.times);
    EXPECT_EQ(kernel.walks, step.walks);
    EXPECT_EQ(kernel.lookups, step.lookups);
  }
}

TEST(TcpIdle, OtherPortsWalkAgainAndAFailedReadGivesNothing) {
  ScriptedKernel kernel;
  kernel.table = {Connection(5000, 100)};
  TcpIdleReader reader = kernel.Reader();
  ASSERT_TRUE(reader.Read({445}, {Peer(5000)}));
  // Same peer, but a changed port list, so the reader walks again.
  ASSERT_TRUE(reader.Read({445, 139}, {Peer(5000)}));
  EXPECT_EQ(kernel.walks, 2) << "smbd's ports changed";

  kernel.failing = true;
  // The ports and the peer are known, so this read is a lookup, and its failure gives no times.
  EXPECT_FALSE(reader.Read({445, 139}, {Peer(5000)})) << "a lookup that failed";
  EXPECT_EQ(kernel.lookups, 1);
  // A new reader knows no connection, so it walks, and the walk fails.
  EXPECT_FALSE(TcpIdleReader(kernel.Reader()).Read({445}, {Peer(5000)})) << "a walk that failed";
}

// The states a connection passes through while closing keep figures too, but
// only an established one is a session's live connection.
TEST(TcpIdle, IdleTimesAreThoseOfTheEstablishedConnections) {
  // Takes the connection by value and returns a copy in the given state.
  auto inState = [](TcpConnection connection, uint8_t state) {
    connection.state = state;
    return connection;
  };
  // The CLOSE_WAIT and FIN_WAIT1 rows are dropped. An idle time of 0 is still an entry.
  EXPECT_EQ(IdleTimesOf({Connection(5000, 100), inState(Connection(5001, 200), TCP_CLOSE_WAIT),
                         inState(Connection(5002, 300), TCP_FIN_WAIT1), Connection(5003, 0)}),
            (TcpIdleTimes{{Peer(5000), 100}, {Peer(5003), 0}}));
  EXPECT_TRUE(IdleTimesOf({}).empty());
}

}  // namespace
