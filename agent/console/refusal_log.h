#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "common/address_allow_list.h"

// Which refused console peers to log: each address at most once a minute, so
// a peer that retries cannot flood the activity log. It remembers a bounded
// number of addresses; while all of them were logged within the minute, a new
// one goes unlogged.
class RefusalLog {
 public:
  static constexpr uint32_t kQuietMs = 60000;
  static constexpr size_t kRemembered = 256;

  // True when a refusal of the peer at this tick (milliseconds, wrapping)
  // should be logged; it then counts as logged.
  bool ShouldLog(const IpAddress& peer, uint32_t tick);

  size_t remembered() const { return lastLogged_.size(); }

 private:
  std::map<IpAddress, uint32_t> lastLogged_;
};
