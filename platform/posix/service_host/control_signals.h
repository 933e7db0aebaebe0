#pragma once

#include <signal.h>

#include <optional>

#include "platform/service_host.h"

namespace platform::posix {

// The signals the service manager and a terminal use to control the service.
sigset_t ControlSignals();

// The command a control signal stands for; none for any other signal.
std::optional<ServiceCommand> CommandForSignal(int signalNumber);

}  // namespace platform::posix
