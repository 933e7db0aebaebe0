// The kernel's figures of TCP connections, over real loopback connections.
#include "file_server/peers/tcp_diag.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "io/unique_fd.h"

namespace {

using namespace platform::posix;

// Reads the bound address as a sockaddr_in6, so it suits only the AF_INET6 sockets made here, and
// turns the port from network byte order.
uint16_t LocalPort(int fd) {
  sockaddr_in6 address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin6_port);
}

// A listener on a port of its own, and connections to it with their served ends.
class Loopback {
 public:
  // The address is zeroed, so sin6_port is 0 and the kernel picks a free loopback port; it is read
  // back after bind so connections can be aimed at it.
  Loopback() : listener_(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_.get(), 128);
    port_ = LocalPort(listener_.get());
  }
  uint16_t port() const { return port_; }

  // Index of a new connection.
  size_t Connect() {
    // Each connect is followed at once by its accept, so at most one connection waits in the
    // backlog and clients_[i] and served_[i] are the two ends of the same connection, even for the
    // 150 connections of a later test.
    UniqueFd client(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port_);
    EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    clients_.push_back(std::move(client));
    served_.emplace_back(accept(listener_.get(), nullptr, nullptr));
    return served_.size() - 1;
  }
  // The served end sends while the client reads it all.
  void Send(size_t i, size_t bytes) {
    // The send runs on its own thread: 300,000 or 10,000,000 bytes fill the socket buffers, and a
    // blocking send returns only as the client drains them on this thread. The lambda captures by
    // reference, which stays valid because join comes before return.
    std::thread sender([&] {
      std::string data(bytes, 'x');
      EXPECT_EQ(send(served_[i].get(), data.data(), data.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes));
    });
    std::vector<char> buffer(64 * 1024);
    for (size_t got = 0; got < bytes;) {
      ssize_t n = recv(clients_[i].get(), buffer.data(), buffer.size(), 0);
      // A close or error ends the reading early; the sender's own EXPECT then reports the short
      // send.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    sender.join();
  }
  // Nothing reads the served end, so the amount has to fit in the socket buffers or this blocking
  // send would wait for ever; the tests send only 1234 and 4321 bytes.
  void Receive(size_t i, size_t bytes) {
    std::string data(bytes, 'y');
    ASSERT_EQ(send(clients_[i].get(), data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes));
  }
  // Both vectors keep their length, so the indices of the other connections stay valid after a
  // close.
  void Close(size_t i) {
    served_[i].reset();
    clients_[i].reset();
  }
  // The client's ephemeral port is the served end's peer port, which is what FromPort matches on.
  uint16_t ClientPort(size_t i) const { return LocalPort(clients_[i].get()); }

 private:
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::vector<UniqueFd> clients_;
  std::vector<UniqueFd> served_;
};

// The kernel counts an acknowledgement a moment after the data arrived.
std::vector<TcpConnection> Until(
    const std::function<std::optional<std::vector<TcpConnection>>()>& read,
    const std::function<bool(const std::vector<TcpConnection>&)>& done) {
  // Polls up to 500 times, 10 ms apart (about 5 s). A failed read (nullopt) keeps the previous
  // answer. If done never holds, the last answer is returned anyway, so the caller's EXPECTs show
  // the figures actually seen.
  std::vector<TcpConnection> last;
  for (int attempt = 0; attempt < 500; ++attempt) {
    std::optional<std::vector<TcpConnection>> now = read();
    if (now) last = *now;
    if (now && done(*now)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return last;
}

// Returns a pointer into the vector, valid only until that vector changes; callers search again
// after each change.
const TcpConnection* FromPort(const std::vector<TcpConnection>& connections, uint16_t peerPort) {
  auto found = std::find_if(connections.begin(), connections.end(),
                            [&](const TcpConnection& c) { return c.id.peer.port == peerPort; });
  return found == connections.end() ? nullptr : &*found;
}

TEST(TcpDiag, ADumpAndALookupGiveTheBytesMovedEachWay) {
  Loopback server;
  size_t one = server.Connect();
  server.Send(one, 300'000);
  server.Receive(one, 1234);
  uint16_t peer = server.ClientPort(one);

  // Waits until the served end shows 300,000 bytes sent and 1234 received, since the
  // acknowledgement is counted a moment after the data arrives.
  std::vector<TcpConnection> dumped =
      Until([&] { return DumpTcpConnections({server.port()}, kTcpConnected); },
            [&](const std::vector<TcpConnection>& c) {
              const TcpConnection* mine = FromPort(c, peer);
              return mine && mine->sent == 300'000 && mine->received == 1234;
            });
  // The dump filters on local port and connected state, so the listener and the client end, whose
  // local port is ephemeral, are left out.
  ASSERT_EQ(dumped.size(), 1u) << "only the served end is on the server's port";
  EXPECT_EQ(dumped[0].sent, 300'000u);
  EXPECT_EQ(dumped[0].received, 1234u);
  EXPECT_EQ(dumped[0].id.local.port, server.port());
  EXPECT_NE(dumped[0].inode, 0u);
  EXPECT_NE(dumped[0].id.cookie, 0u);

  // The figures are cumulative: 300,000 + 1000 = 301,000 bytes.
  server.Send(one, 1000);
  std::vector<TcpConnection> looked = Until(
      [&] { return LookUpTcpConnections({dumped[0].id}); },
      [](const std::vector<TcpConnection>& c) { return c.size() == 1 && c[0].sent == 301'000; });
  ASSERT_EQ(looked.size(), 1u);
  EXPECT_EQ(looked[0].sent, 301'000u);
  EXPECT_EQ(looked[0].id, dumped[0].id);

  // The addresses and ports stay the same and only the cookie changes. The answer is an empty
  // list, not nullopt: a failed match is not a failed call.
  TcpSocketId younger = dumped[0].id;
  ++younger.cookie;
  std::optional<std::vector<TcpConnection>> stale = LookUpTcpConnections({younger});
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->empty()) << "the same ends under another cookie are another socket";

  server.Close(one);
  std::vector<TcpConnection> gone =
      Until([&] { return LookUpTcpConnections({dumped[0].id}); },
            [](const std::vector<TcpConnection>& c) { return c.empty(); });
  EXPECT_TRUE(gone.empty());
}

// The dump is read without polling because every connection was accepted before it. Closing two of
// the 150 leaves 148 answers. The missing ids drop out, and the whole lookup does not fail. The
// dump's order need not match the Loopback indices; only the count is checked.
TEST(TcpDiag, LookupsBeyondOneBatchAllAnswer) {
  Loopback server;
  for (int i = 0; i < 150; ++i) server.Connect();
  std::optional<std::vector<TcpConnection>> all =
      DumpTcpConnections({server.port()}, kTcpConnected);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 150u);
  std::vector<TcpSocketId> ids;
  for (const TcpConnection& connection : *all) ids.push_back(connection.id);
  server.Close(7);
  server.Close(120);
  std::optional<std::vector<TcpConnection>> found = LookUpTcpConnections(ids);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 148u);
}

TEST(TcpDestroyWatch, TellsTheLastBytesOfAClosedConnection) {
  TcpDestroyWatch watch;
  ASSERT_TRUE(watch.watching()) << "the destroy group needs no privilege";
  Loopback server;
  Loopback other;
  // The kernel filters for the port from the first look on; until then the
  // closes of the whole host, of other programs too, could fill the buffer.
  watch.Take({server.port()});
  // These connections are made only after the first Take, so their closes fall under the port
  // filter.
  size_t one = server.Connect();
  size_t elsewhere = other.Connect();
  uint16_t peer = server.ClientPort(one);
  // 10,000,000 bytes fill the socket buffers many times over, so the sent figure covers many
  // acknowledgements.
  server.Send(one, 10'000'000);
  server.Receive(one, 4321);
  // Let the last acknowledgement arrive before the close.
  Until(
      [&] { return DumpTcpConnections({server.port()}, kTcpConnected); },
      [](const std::vector<TcpConnection>& c) { return c.size() == 1 && c[0].sent == 10'000'000; });
  server.Close(one);
  other.Close(elsewhere);

  std::vector<TcpConnection> told;
  // Each Take's answer is appended, and the loop stops once the served end of our connection
  // appears, or after about 5 s.
  for (int attempt = 0; attempt < 500 && !FromPort(told, peer); ++attempt) {
    std::vector<TcpConnection> now = watch.Take({server.port()});
    told.insert(told.end(), now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const TcpConnection* closed = FromPort(told, peer);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->sent, 10'000'000u);
  EXPECT_EQ(closed->received, 4321u);
  // The client end of our connection has the server port only as its peer, so this check also
  // shows that it is filtered out.
  for (const TcpConnection& connection : told)
    EXPECT_EQ(connection.id.local.port, server.port()) << "other ports are left out";
}

// Every TCP socket the host closes is told to the group: a flood of them on
// other ports between two looks must not push out the ones that count.
TEST(TcpDestroyWatch, AFloodOfOtherClosesLosesNoneOfOurs) {
  TcpDestroyWatch watch;
  ASSERT_TRUE(watch.watching());
  Loopback server;
  Loopback other;
  constexpr size_t kOurs = 50;
  for (size_t i = 0; i < kOurs; ++i) server.Connect();
  // This first Take sets the port filter while none of our connections has closed yet.
  ASSERT_TRUE(watch.Take({server.port()}).empty());

  // Two notices each, far more than a socket's default buffer holds.
  for (int i = 0; i < 3000; ++i) other.Close(other.Connect());
  for (size_t i = 0; i < kOurs; ++i) server.Close(i);

  std::vector<TcpConnection> told;
  // Up to 300 looks, 10 ms apart. The count below counts only served ends, so 50 are expected.
  for (int attempt = 0; attempt < 300 && told.size() < 2 * kOurs; ++attempt) {
    std::vector<TcpConnection> now = watch.Take({server.port()});
    told.insert(told.end(), now.begin(), now.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Each connection's served end is ours; its client's end, on a port of the
  // kernel's choosing, is not.
  size_t served = std::count_if(told.begin(), told.end(), [&](const TcpConnection& c) {
    return c.id.local.port == server.port();
  });
  EXPECT_EQ(served, kOurs) << "notices of ours were pushed out";
}

}  // namespace
