/*
 * Gives the POSIX system clock: calendar seconds from time, monotonic milliseconds for ticks, and
 * local time via localtime_r.
 */
#include <time.h>

#include "local_time_of.h"

namespace platform {
namespace {

class PosixClock final : public Clock {
 public:
  int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }

  uint32_t TickCount() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Keeping only the low 32 bits makes the tick count wrap every 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000);
  }

  LocalTime ToLocalTime(int64_t calendarTime) override {
    time_t t = static_cast<time_t>(calendarTime);
    tm local{};
    // localtime_r fills this local tm, not shared static storage, so threads may convert at once.
    localtime_r(&t, &local);
    return LocalTimeOf(local);
  }
};

}  // namespace

std::unique_ptr<Clock> CreateSystemClock() { return std::make_unique<PosixClock>(); }

}  // namespace platform
