#pragma once

#include <map>
#include <mutex>
#include <string>

#include "agent/peers/peer_day_store.h"
#include "platform/http_server.h"

// The bytes per user, or per client, over a range of local dates, largest
// first, as JSON; read through the store on the caller's thread, one request
// at a time, as the day history is.
class PeerHistory {
 public:
  PeerHistory(const PeerDayStore& store, bool showNames) : store_(store), showNames_(showNames) {}

  // query: "from" and "to" as for the days, and "by" ("user", the default, or
  // "client"). Without showNames only how many there were, and the totals.
  platform::HttpReply Serve(const std::map<std::string, std::string>& query);

 private:
  const PeerDayStore& store_;
  const bool showNames_;
  std::mutex reading_;
};
