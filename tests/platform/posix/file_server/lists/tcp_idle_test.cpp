// Idle times of TCP connections from the kernel's socket diagnostics, over a
// real loopback connection.
#include "file_server/lists/tcp_idle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "io/unique_fd.h"

namespace {

using namespace platform::posix;

constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

uint16_t LocalPort(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

TEST(TcpIdle, OnlyConnectionsOnTheGivenLocalPorts) {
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
  SocketEndpoint clientEnd = Ipv4Endpoint(kLoopback, LocalPort(client.get()));
  SocketEndpoint serverEnd = Ipv4Endpoint(kLoopback, serverPort);

  std::optional<TcpIdleTimes> all = ReadTcpIdleTimes({});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->contains(clientEnd));
  EXPECT_TRUE(all->contains(serverEnd));

  std::optional<TcpIdleTimes> onServerPort = ReadTcpIdleTimes({1, serverPort});
  ASSERT_TRUE(onServerPort);
  EXPECT_TRUE(onServerPort->contains(clientEnd)) << "the served connection's peer";
  EXPECT_FALSE(onServerPort->contains(serverEnd)) << "the client's own socket is no server's";

  std::optional<TcpIdleTimes> other = ReadTcpIdleTimes({static_cast<uint16_t>(serverPort ^ 1)});
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->contains(clientEnd));
}

}  // namespace
