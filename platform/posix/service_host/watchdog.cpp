#include "service_host/watchdog.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/service_host.h"
#include "service_host/service_notify.h"

namespace platform::posix {
namespace {

std::optional<uint64_t> Number(const char* text) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (*end || text[0] == '-') return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::chrono::milliseconds> KeepAliveInterval() {
  std::optional<uint64_t> microseconds = Number(std::getenv("WATCHDOG_USEC"));
  if (!microseconds || *microseconds == 0) return std::nullopt;
  if (const char* pid = std::getenv("WATCHDOG_PID")) {
    std::optional<uint64_t> watched = Number(pid);
    if (!watched || *watched != static_cast<uint64_t>(getpid())) return std::nullopt;
  }
  // At least a millisecond, and small enough for a wait's 32 bits.
  uint64_t quarter = std::clamp<uint64_t>(*microseconds / 4000, 1, 0x7FFFFFFF);
  return std::chrono::milliseconds(quarter);
}

std::optional<std::chrono::milliseconds> Watchdog::KeepAlive() {
  std::optional<std::chrono::milliseconds> interval = KeepAliveInterval();
  const char* socketAddress = std::getenv("NOTIFY_SOCKET");
  if (!interval || !socketAddress) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  if (!nextDue_ || now >= *nextDue_) {
    SendNotification(socketAddress, "WATCHDOG=1");
    // Due by the clock, so that late wake-ups do not add up; after a stall, a period from now.
    bool onTime = nextDue_ && now - *nextDue_ < *interval;
    nextDue_ = (onTime ? *nextDue_ : now) + *interval;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*nextDue_ - now);
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace platform::posix
