#include "file_server/lists/tcp_idle.h"

#include "file_server/peers/tcp_diag.h"

namespace platform::posix {

std::optional<TcpIdleTimes> ReadTcpIdleTimes(const std::vector<uint16_t>& localPorts) {
  std::optional<std::vector<TcpConnection>> connections =
      DumpTcpConnections(localPorts, kTcpEstablishedOnly);
  if (!connections) return std::nullopt;
  TcpIdleTimes times;
  for (const TcpConnection& connection : *connections)
    times[connection.id.peer] = connection.idleMs;
  return times;
}

}  // namespace platform::posix
