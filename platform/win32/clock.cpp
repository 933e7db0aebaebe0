#include <windows.h>

#include <ctime>

#include "local_time_of.h"

namespace platform {
namespace {

class Win32Clock final : public Clock {
 public:
  int64_t Now() override { return static_cast<int64_t>(_time64(nullptr)); }

  uint32_t TickCount() override { return GetTickCount(); }

  LocalTime ToLocalTime(int64_t calendarTime) override {
    __time64_t t = calendarTime;
    tm local{};
    _localtime64_s(&local, &t);
    return LocalTimeOf(local);
  }
};

}  // namespace

std::unique_ptr<Clock> CreateSystemClock() { return std::make_unique<Win32Clock>(); }

}  // namespace platform
