#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address_allow_list.h"

// An address and TCP port to listen on.
struct ListenEndpoint {
  IpAddress address;
  uint16_t port;
  bool operator==(const ListenEndpoint&) const = default;
};

// "127.0.0.1:9464, [::1]:9464": entries separated by commas or white space,
// an IPv6 address in brackets, the port from 1 to 65535; an entry without a
// port ("127.0.0.1", "[::1]") takes defaultPort.
struct EndpointListParse {
  std::vector<ListenEndpoint> endpoints;
  std::string error;  // empty when every entry was an address and port
};
EndpointListParse ParseEndpointList(std::string_view text, uint16_t defaultPort);
