/*
 * Decides for each line whether it fits the current minute's budget, and opens a new minute once
 * kMinuteMs have passed since that minute's first line.
 */
#include "minute_budget.h"

MinuteBudget::Decision MinuteBudget::Line(uint32_t tick, bool wanted) {
  Decision decision;
  if (!minuteOpen_ || tick - minuteStart_ >= kMinuteMs) {
    decision.unloggedBefore = unlogged_;
    minuteOpen_ = true;
    minuteStart_ = tick;
    linesThisMinute_ = 0;
    unlogged_ = 0;
  }
  // Example at 10 a minute: twelve lines in one minute log ten and count two, and the first line
  // after that minute returns unloggedBefore 2.
  if (wanted && linesThisMinute_ < linesPerMinute_) {
    ++linesThisMinute_;
    decision.log = true;
  } else {
    ++unlogged_;
  }
  return decision;
}
