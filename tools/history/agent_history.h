#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "agent/peers/peer_day_store.h"
#include "agent/peers/peer_table.h"
#include "agent/traffic/traffic_store.h"
#include "agent_url.h"
#include "platform/http_client.h"
#include "platform/result.h"

// The agent's /api/days and /api/users, a range longer than one request may
// ask for read in several and joined. Dates are days since 1970-01-01, both
// ends included. A failure is the request and what went wrong with it.
class AgentHistory {
 public:
  AgentHistory(platform::HttpClient& client, AgentUrl url)
      : client_(client), url_(std::move(url)) {}

  platform::Result<std::map<int64_t, DayValues>, std::string> Days(int64_t first, int64_t last);
  platform::Result<PeerTable, std::string> Peers(PeerKind kind, int64_t first, int64_t last);

 private:
  platform::HttpClient& client_;
  const AgentUrl url_;
};
