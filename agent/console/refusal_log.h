#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "common/address_allow_list.h"
#include "minute_budget.h"

// Which refused peers to log, so that peers that retry, or come from many
// addresses, cannot flood the activity log: each address at most once a
// minute, and at most kLinesPerMinute addresses a minute in all, the rest
// counted and told as MinuteBudget does. Addresses logged over a minute ago
// are forgotten once it remembers kRemembered.
class RefusalLog {
 public:
  static constexpr uint32_t kQuietMs = 60000;
  static constexpr size_t kRemembered = 256;
  static constexpr uint32_t kLinesPerMinute = 10;

  struct Decision {
    bool logPeer = false;         // log this refusal with its address
    uint32_t unloggedBefore = 0;  // refusals of the minute before left unlogged
  };

  // What to log for a refusal of the peer at this tick (milliseconds, wrapping).
  Decision Refused(const IpAddress& peer, uint32_t tick);

  size_t remembered() const { return lastLogged_.size(); }

 private:
  bool LoggedWithinTheMinute(const IpAddress& peer, uint32_t tick) const;
  void Remember(const IpAddress& peer, uint32_t tick);

  std::map<IpAddress, uint32_t> lastLogged_;
  MinuteBudget budget_{kLinesPerMinute};
};
