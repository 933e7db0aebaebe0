#pragma once

#include <cstdint>
#include <optional>

namespace platform::posix {

// The agent's first byte on a new console connection; the reader consumes it.
inline constexpr char kConsoleVerdictAccepted = 'A';
inline constexpr char kConsoleVerdictBusy = 'B';

// The console's TCP port: QUORVEL_CONSOLE_PORT when set, else the default.
// Empty when the variable holds no usable port.
std::optional<uint16_t> ConsolePort();

}  // namespace platform::posix
