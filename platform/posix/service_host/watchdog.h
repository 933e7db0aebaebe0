#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::posix {

// The service manager's watchdog: when it watches (WATCHDOG_USEC set, and WATCHDOG_PID unset or
// this process), "WATCHDOG=1" goes to NOTIFY_SOCKET four times per period, so that a call late
// by a quarter period still keeps the service alive.
class Watchdog {
 public:
  // Sends when due; returns the time until the next call is due, or none when nothing watches.
  std::optional<std::chrono::milliseconds> KeepAlive();

 private:
  std::optional<std::chrono::steady_clock::time_point> nextDue_;
};

// A quarter of the watchdog period from the environment; none when nothing watches.
std::optional<std::chrono::milliseconds> KeepAliveInterval();

}  // namespace platform::posix
