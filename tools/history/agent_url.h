#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

// Where the agent's HTTP endpoint listens.
struct AgentUrl {
  std::string host;  // an IPv6 address without its brackets
  uint16_t port = 80;
  std::string base;  // "http://HOST:PORT", for messages
};

// "http://HOST[:PORT][/]", HOST a name, an IPv4 address or an IPv6 one in
// brackets; what is wrong with any other text.
platform::Result<AgentUrl, std::string> ParseAgentUrl(std::string_view text);
