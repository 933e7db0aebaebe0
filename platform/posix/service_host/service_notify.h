#pragma once

#include <cstdint>
#include <string_view>

namespace platform::posix {

// The service manager's readiness datagram for a service state; nullptr when
// the state has none.
const char* NotifyMessageFor(uint32_t state);

// Sends one datagram to a notify socket address (a path, or '@' and an
// abstract name). False when the address is unusable or the send failed.
bool SendNotification(std::string_view socketAddress, std::string_view message);

}  // namespace platform::posix
