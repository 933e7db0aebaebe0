#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/unique_fd.h"
#include "platform/console_endpoint.h"

namespace platform::posix {

// A non-blocking socket listening on the port on every IPv4 and IPv6 address
// (IPv4 only where the system has no IPv6); none, with the reason in `error`,
// when it cannot listen.
posix::UniqueFd ListenOnAllAddresses(uint16_t port, std::string& error);

// One non-blocking listening socket per address; none, with the reason in
// `error`, unless every address could be bound. An address need not be up
// yet: the agent may start first.
std::vector<posix::UniqueFd> ListenOnAddresses(const std::vector<ConsoleAddress>& addresses,
                                               uint16_t port, std::string& error);

}  // namespace platform::posix
