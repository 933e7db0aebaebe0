#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "file_server/lists/socket_endpoint.h"
#include "file_server/peers/tcp_diag.h"

namespace platform::posix {

// Milliseconds since each established TCP connection last received data,
// keyed by the connection's peer.
using TcpIdleTimes = std::map<SocketEndpoint, uint32_t>;

// Those of the established ones among the connections.
TcpIdleTimes IdleTimesOf(const std::vector<TcpConnection>& connections);

// The idle times of the sessions' connections, from the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG), sample after sample. Connections known are
// looked up by their exact ids; the kernel's whole table, which costs as much
// as it is large, is walked only when a session names a connection not known,
// once for each such session.
class TcpIdleReader {
 public:
  using Dump = std::function<std::optional<std::vector<TcpConnection>>(
      const std::vector<uint16_t>& localPorts, uint32_t states)>;
  using LookUp =
      std::function<std::optional<std::vector<TcpConnection>>(const std::vector<TcpSocketId>&)>;

  explicit TcpIdleReader(Dump dump = DumpTcpConnections, LookUp lookUp = LookUpTcpConnections)
      : dump_(std::move(dump)), lookUp_(std::move(lookUp)) {}

  // Of the connections on one of the local ports whose peers are given (a
  // walk gives all of them); nothing when they cannot be read.
  std::optional<TcpIdleTimes> Read(const std::vector<uint16_t>& localPorts,
                                   const std::vector<SocketEndpoint>& peers);

 private:
  std::optional<TcpIdleTimes> Walk(const std::vector<uint16_t>& localPorts,
                                   const std::vector<SocketEndpoint>& peers);

  const Dump dump_;
  const LookUp lookUp_;
  std::vector<uint16_t> ports_;                  // those the known ones are on
  std::map<SocketEndpoint, TcpSocketId> known_;  // by peer
  std::set<SocketEndpoint> unfound_;             // peers no walk or lookup found since
};

}  // namespace platform::posix
