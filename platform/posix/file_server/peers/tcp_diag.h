#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "file_server/lists/socket_endpoint.h"
#include "io/unique_fd.h"

namespace platform::posix {

// A TCP socket as the kernel names it: its address family, both ends, and
// the cookie that tells it from a later socket with the same ends.
struct TcpSocketId {
  uint8_t family = 0;  // AF_INET or AF_INET6
  SocketEndpoint local;
  SocketEndpoint peer;
  uint64_t cookie = 0;

  auto operator<=>(const TcpSocketId&) const = default;
};

// One TCP connection from the kernel's socket diagnostics (NETLINK_SOCK_DIAG);
// only those that came with their figures are given.
struct TcpConnection {
  TcpSocketId id;
  uint64_t inode = 0;
  uint8_t state = 0;      // the kernel's TCP state number
  uint32_t idleMs = 0;    // since it last received data
  uint64_t sent = 0;      // payload bytes the peer has acknowledged
  uint64_t received = 0;  // payload bytes received
};

// The connections on one of the local ports (all of them when none are
// given) in the states of the mask (bit n: the kernel's TCP state n); nothing
// when they cannot be read. Walks the kernel's whole table of connections:
// costly on a large server, so kept for when a connection is not yet known.
std::optional<std::vector<TcpConnection>> DumpTcpConnections(
    const std::vector<uint16_t>& localPorts, uint32_t states);

// The connections asked for by their exact ids, each looked up directly; an
// id that is gone, left only its time-wait remnant, or now names another
// socket is left out. Nothing when the
// kernel could not be asked.
std::optional<std::vector<TcpConnection>> LookUpTcpConnections(const std::vector<TcpSocketId>& ids);

// The last figures of connections as the kernel destroys them: it sends them
// to listeners of its destroy group, which needs no privilege.
class TcpDestroyWatch {
 public:
  TcpDestroyWatch();
  // False when the group could not be joined: closed connections then take
  // their bytes since the last look with them.
  bool watching() const { return socket_.valid(); }
  // Connections on one of the local ports destroyed since the last call; from
  // then on only theirs are kept. When more of them close between two calls
  // than the socket's buffer holds, the kernel drops the rest: their bytes
  // since the last look are lost.
  std::vector<TcpConnection> Take(const std::vector<uint16_t>& localPorts);

 private:
  void Filter(const std::vector<uint16_t>& localPorts);

  UniqueFd socket_;
  std::optional<std::vector<uint16_t>> filtered_;  // the ports the kernel filters for
};

// The kernel's TCP states in a mask for DumpTcpConnections.
inline constexpr uint32_t kTcpEstablishedOnly = 1u << 1;
// Every state in which a connection still holds its figures: all but listening,
// a half-open request and the time-wait remnant.
inline constexpr uint32_t kTcpConnected =
    ((1u << 12) - 1) & ~((1u << 10) | (1u << 3) | (1u << 6) | 1u);

}  // namespace platform::posix
