#pragma once

#include <cstdint>
#include <limits>

// Millisecond tick counts wrap: times are compared by their difference.
inline bool TickDue(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) >= 0;
}

inline uint32_t TicksUntil(uint32_t now, uint32_t deadline) {
  return TickDue(now, deadline) ? 0 : deadline - now;
}

// Something that failed to open, tried again each interval until it opens.
class RetrySchedule {
 public:
  explicit RetrySchedule(uint32_t intervalMs) : interval_(intervalMs) {}

  // Notes an attempt made at `now`.
  void Attempted(bool succeeded, uint32_t now) {
    pending_ = !succeeded;
    next_ = now + interval_;
  }

  bool pending() const { return pending_; }
  bool Due(uint32_t now) const { return pending_ && TickDue(now, next_); }
  // Until Due; UINT32_MAX while nothing waits to be tried.
  uint32_t MsUntil(uint32_t now) const {
    return pending_ ? TicksUntil(now, next_) : std::numeric_limits<uint32_t>::max();
  }
  void Clear() { pending_ = false; }

 private:
  const uint32_t interval_;
  bool pending_ = false;
  uint32_t next_ = 0;
};
