#pragma once

#include <map>
#include <mutex>
#include <string>

#include "agent/traffic/traffic_store.h"
#include "platform/http_server.h"

// The day records' hourly pairs of a range of local dates, as JSON, read
// through the store on the caller's thread. The profile layer is safe across
// threads (our INI layer locks each call, the Windows calls lock themselves),
// so a read never sees half of a record the sampler writes; requests take
// their turn, so at most one reads the file at a time.
class DayHistory {
 public:
  explicit DayHistory(const TrafficStore& store) : store_(store) {}

  // query: "from" and "to", dates YYYY-MM-DD, both included. Days without a
  // record are left out. A bad date or range gets 400 and the reason.
  platform::HttpReply Serve(const std::map<std::string, std::string>& query);

 private:
  const TrafficStore& store_;
  std::mutex reading_;
};
