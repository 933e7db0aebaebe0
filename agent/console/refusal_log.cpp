/*
 * Decides for each refusal whether to log the peer, combining a quiet minute per address with the
 * shared MinuteBudget.
 */
#include "refusal_log.h"

#include <iterator>

RefusalLog::Decision RefusalLog::Refused(const IpAddress& peer, uint32_t tick) {
  // A peer logged less than kQuietMs ago is passed as not wanted, so it is counted but spends no
  // budget. Refused at 0 it is logged, at 30000 it is counted, and at 60000 it is logged again if
  // the budget allows.
  MinuteBudget::Decision line = budget_.Line(tick, !LoggedWithinTheMinute(peer, tick));
  if (line.log) Remember(peer, tick);
  return {line.log, line.unloggedBefore};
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
