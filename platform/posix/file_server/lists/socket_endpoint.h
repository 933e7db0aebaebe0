#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace platform::posix {

// A TCP peer. IPv4 addresses are held in their IPv4-mapped IPv6 form, so that a
// peer reached over an IPv6 socket matches the same peer written as IPv4.
struct SocketEndpoint {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  auto operator<=>(const SocketEndpoint&) const = default;
};

inline SocketEndpoint Ipv4Endpoint(const uint8_t (&ipv4)[4], uint16_t port) {
  SocketEndpoint endpoint;
  endpoint.address[10] = 0xFF;
  endpoint.address[11] = 0xFF;
  for (int i = 0; i < 4; ++i) endpoint.address[12 + i] = ipv4[i];
  endpoint.port = port;
  return endpoint;
}

}  // namespace platform::posix
