#include "peers/connection_ledger.h"

#include <optional>
#include <set>
#include <utility>

namespace platform {
namespace {

// The user of each client address: that of its longest connected session.
std::map<PeerAddress, const ClientSession*> IndexSessions(
    const std::vector<ClientSession>& sessions) {
  std::map<PeerAddress, const ClientSession*> index;
  for (const ClientSession& session : sessions) {
    std::optional<PeerAddress> client = ParsePeerAddress(session.client);
    if (!client) continue;
    auto [place, added] = index.try_emplace(*client, &session);
    if (!added && session.connectedSeconds > place->second->connectedSeconds)
      place->second = &session;
  }
  return index;
}

}  // namespace

bool ConnectionLedger::Counting(const TcpEnds& ends) const {
  auto found = known_.find(ends);
  return found != known_.end() && !found->second.restarted;
}

std::vector<PeerTraffic> ConnectionLedger::Sample(const std::vector<ConnectionBytes>& live,
                                                  const std::vector<ClientSession>& sessions) {
  std::map<PeerAddress, const ClientSession*> users = IndexSessions(sessions);
  std::map<std::pair<std::string, std::string>, PeerTraffic> totals;
  std::set<TcpEnds> seen;
  for (const ConnectionBytes& connection : live) {
    if (!seen.insert(connection.ends).second) continue;
    auto [place, added] = known_.try_emplace(connection.ends);
    Entry& entry = place->second;
    if (auto session = users.find(connection.ends.remote); session != users.end())
      entry.user = session->second->user;
    bool wentBack = connection.sent < entry.sent || connection.received < entry.received;
    if (!added && !wentBack) {
      uint64_t sent = connection.sent - entry.sent;
      uint64_t received = connection.received - entry.received;
      if (sent != 0 || received != 0) {
        std::string client = PeerAddressText(connection.ends.remote);
        PeerTraffic& row = totals[{entry.user, client}];
        row.user = entry.user;
        row.client = std::move(client);
        row.sent += static_cast<int64_t>(sent);
        row.received += static_cast<int64_t>(received);
      }
    }
    entry.restarted = wentBack;
    entry.sent = connection.sent;
    entry.received = connection.received;
  }
  std::erase_if(known_, [&](const auto& entry) { return !seen.contains(entry.first); });

  std::vector<PeerTraffic> rows;
  rows.reserve(totals.size());
  for (auto& [key, row] : totals) rows.push_back(std::move(row));
  return rows;
}

}  // namespace platform
