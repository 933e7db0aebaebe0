#include "refusal_log.h"

#include <iterator>

bool RefusalLog::ShouldLog(const IpAddress& peer, uint32_t tick) {
  auto found = lastLogged_.find(peer);
  if (found != lastLogged_.end()) {
    if (tick - found->second < kQuietMs) return false;
    found->second = tick;
    return true;
  }
  if (lastLogged_.size() >= kRemembered) {
    for (auto at = lastLogged_.begin(); at != lastLogged_.end();)
      at = tick - at->second >= kQuietMs ? lastLogged_.erase(at) : std::next(at);
    if (lastLogged_.size() >= kRemembered) return false;
  }
  lastLogged_.emplace(peer, tick);
  return true;
}
