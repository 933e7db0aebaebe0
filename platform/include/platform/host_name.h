#pragma once

#include <string>

namespace platform {

// The machine's name on the network, in UTF-8; empty when it cannot be told.
std::string HostName();

}  // namespace platform
