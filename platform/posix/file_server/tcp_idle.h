#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "file_server/socket_endpoint.h"

namespace platform::posix {

// Milliseconds since each established TCP connection last received data,
// keyed by the connection's peer.
using TcpIdleTimes = std::map<SocketEndpoint, uint32_t>;

// From the kernel's socket diagnostics (NETLINK_SOCK_DIAG); nothing when they
// cannot be read.
std::optional<TcpIdleTimes> ReadTcpIdleTimes();

}  // namespace platform::posix
