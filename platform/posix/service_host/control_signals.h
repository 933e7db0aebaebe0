#pragma once

#include <signal.h>

#include <cstdint>

namespace platform::posix {

// The signals the service manager and a terminal use to control the service.
sigset_t ControlSignals();

// The control code a control signal stands for; 0 for any other signal.
uint32_t ControlForSignal(int signalNumber);

}  // namespace platform::posix
