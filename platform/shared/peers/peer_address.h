#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An IP address as IPv6 bytes, an IPv4 one mapped (::ffff:a.b.c.d).
using PeerAddress = std::array<uint8_t, 16>;

PeerAddress MappedIpv4(const std::array<uint8_t, 4>& octets);

// Dotted IPv4 (also when mapped), else IPv6 with the longest run of zero
// groups shortened, as inet_ntop writes it.
std::string PeerAddressText(const PeerAddress& address);

// An address as a file server names a client: "10.0.0.5", "\\10.0.0.5",
// "fe80::1%3", "[2001:db8::1]"; nothing for a name that is no address.
std::optional<PeerAddress> ParsePeerAddress(std::string_view text);

}  // namespace platform
