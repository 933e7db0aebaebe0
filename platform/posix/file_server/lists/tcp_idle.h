#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "file_server/lists/socket_endpoint.h"

namespace platform::posix {

// Milliseconds since each established TCP connection last received data,
// keyed by the connection's peer.
using TcpIdleTimes = std::map<SocketEndpoint, uint32_t>;

// From the kernel's socket diagnostics (NETLINK_SOCK_DIAG), of the connections
// on one of the local ports (all of them when none are given); nothing when
// they cannot be read.
std::optional<TcpIdleTimes> ReadTcpIdleTimes(const std::vector<uint16_t>& localPorts);

}  // namespace platform::posix
