#pragma once

#include <cstdint>

// At most so many log lines a minute, so that something repeated at will
// cannot flood the activity log. Lines over the budget are counted, and the
// count is told with the first line of a later minute. A minute starts with
// the first line after the last minute is over (milliseconds, wrapping).
class MinuteBudget {
 public:
  static constexpr uint32_t kMinuteMs = 60000;

  explicit MinuteBudget(uint32_t linesPerMinute) : linesPerMinute_(linesPerMinute) {}

  struct Decision {
    bool log = false;             // log this line
    uint32_t unloggedBefore = 0;  // lines of the minute before left unlogged, told first
  };

  // What to do with a line at this tick. One not wanted (a repeat the caller
  // leaves out anyway) spends nothing and is counted with the unlogged.
  Decision Line(uint32_t tick, bool wanted = true);

 private:
  const uint32_t linesPerMinute_;
  bool minuteOpen_ = false;
  uint32_t minuteStart_ = 0;
  uint32_t linesThisMinute_ = 0;
  uint32_t unlogged_ = 0;
};
