#include "refusal_log.h"

#include <iterator>

RefusalLog::Decision RefusalLog::Refused(const IpAddress& peer, uint32_t tick) {
  Decision decision;
  if (!minuteOpen_ || tick - minuteStart_ >= kQuietMs) {
    decision.unloggedBefore = unlogged_;
    minuteOpen_ = true;
    minuteStart_ = tick;
    linesThisMinute_ = 0;
    unlogged_ = 0;
  }
  if (linesThisMinute_ < kLinesPerMinute && !LoggedWithinTheMinute(peer, tick)) {
    Remember(peer, tick);
    ++linesThisMinute_;
    decision.logPeer = true;
  } else {
    ++unlogged_;
  }
  return decision;
}

bool RefusalLog::LoggedWithinTheMinute(const IpAddress& peer, uint32_t tick) const {
  auto found = lastLogged_.find(peer);
  return found != lastLogged_.end() && tick - found->second < kQuietMs;
}

// Few are logged a minute, so forgetting the stale ones always makes room.
void RefusalLog::Remember(const IpAddress& peer, uint32_t tick) {
  if (lastLogged_.size() >= kRemembered) {
    for (auto at = lastLogged_.begin(); at != lastLogged_.end();)
      at = tick - at->second >= kQuietMs ? lastLogged_.erase(at) : std::next(at);
  }
  lastLogged_[peer] = tick;
}
