/*
 * Parses a session's smbstatus hostname into the endpoint form that socket diagnostics give for a
 * connection's peer.
 */
#include "file_server/lists/samba_status.h"

#include <arpa/inet.h>

#include "io/text.h"

namespace platform::posix {

std::optional<SocketEndpoint> ParseHostname(std::string_view hostname) {
  bool ipv6 = hostname.starts_with("ipv6:");
  if (!ipv6 && !hostname.starts_with("ipv4:")) return std::nullopt;
  // Both prefixes are five characters long. The port follows the last colon because an IPv6
  // address holds colons of its own, so "ipv6:[fe80::1%eth0]:445" gives address fe80::1 and port
  // 445.
  std::string_view rest = hostname.substr(5);
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::optional<uint16_t> port = ParseNumber<uint16_t>(rest.substr(colon + 1));
  std::string_view address = rest.substr(0, colon);
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  // A link-local address's zone plays no part in matching a socket's peer.
  address = address.substr(0, address.find('%'));
  if (!port) return std::nullopt;
  std::string text(address);
  if (!ipv6) {
    uint8_t ipv4[4];
    if (inet_pton(AF_INET, text.c_str(), ipv4) != 1) return std::nullopt;
    return Ipv4Endpoint(ipv4, *port);
  }
  SocketEndpoint endpoint;
  if (inet_pton(AF_INET6, text.c_str(), endpoint.address.data()) != 1) return std::nullopt;
  endpoint.port = *port;
  return endpoint;
}

}  // namespace platform::posix
