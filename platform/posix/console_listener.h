#pragma once

#include <cstdint>

namespace platform {

// A non-blocking socket listening on the port on every IPv4 and IPv6 address
// (IPv4 only where the system has no IPv6); -1 when it cannot listen.
int ListenOnAllAddresses(uint16_t port);

}  // namespace platform
