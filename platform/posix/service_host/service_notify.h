#pragma once

#include <string_view>

#include "platform/service_host.h"

namespace platform::posix {

// The service manager's readiness datagram for a service state.
const char* NotifyMessageFor(ServiceState state);

// Sends one datagram to a notify socket address (a path, or '@' and an
// abstract name). False when the address is unusable or the send failed.
bool SendNotification(std::string_view socketAddress, std::string_view message);

}  // namespace platform::posix
