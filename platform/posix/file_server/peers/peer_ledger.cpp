/*
 * Keeps a ledger of smbd's TCP connections keyed by socket id, with each one's last byte counts,
 * inode, process and user, and turns each sample into byte totals per user and client. Sample
 * first credits live connections by how much their counts grew, then destroyed ones by their last
 * figures, then forgets entries that were not seen. Known, Owned and Unfound tell the caller which
 * connections to look up, which still need their process found, and whether a dump is needed.
 */
#include "file_server/peers/peer_ledger.h"

#include <algorithm>
#include <set>
#include <utility>

#include "io/text.h"
#include "peers/peer_address.h"

namespace platform::posix {
namespace {

// Samples a connection that lookups no longer find waits for its last figures.
constexpr int kMissingLimit = 2;

struct SessionOwners {
  std::map<uint32_t, const SambaSession*> byPid;  // the oldest session of each process
  // The first session listed for each peer.
  std::map<SocketEndpoint, const SambaSession*> byPeer;
};

SessionOwners IndexSessions(const std::vector<SambaSession>& sessions) {
  SessionOwners index;
  for (const SambaSession& session : sessions) {
    uint32_t pid = ParseNumber<uint32_t>(session.pid).value_or(0);
    if (pid != 0) {
      auto [place, added] = index.byPid.try_emplace(pid, &session);
      // A pid that does not parse becomes 0 and is left out. A later session replaces the stored
      // one only when its id is lower, so sessions 7 and 3 on pid 900 leave session 3.
      if (!added && session.id < place->second->id) place->second = &session;
    }
    if (std::optional<SocketEndpoint> peer = ParseHostname(session.hostname))
      index.byPeer.try_emplace(*peer, &session);
  }
  return index;
}

using Totals = std::map<std::pair<std::string, std::string>, PeerTraffic>;

void Credit(Totals& totals, const std::string& user, const SocketEndpoint& peer, uint64_t sent,
            uint64_t received) {
  // No movement adds no row, so a sample with no traffic yields no rows at all.
  if (sent == 0 && received == 0) return;
  std::string client = ClientAddress(peer);
  // Rows are keyed by user and client text, so two connections of one user from one address add up
  // in a single row.
  PeerTraffic& row = totals[{user, client}];
  row.user = user;
  row.client = client;
  row.sent += static_cast<int64_t>(sent);
  row.received += static_cast<int64_t>(received);
}

// Callers pass only counts that did not go back, so the unsigned difference never wraps.
uint64_t Since(uint64_t now, uint64_t before) { return now - before; }

}  // namespace

std::string ClientAddress(const SocketEndpoint& peer) { return PeerAddressText(peer.address); }

std::vector<PeerTraffic> PeerLedger::Sample(const ConnectionSample& sample) {
  SessionOwners sessions = IndexSessions(sample.sessions);
  auto userOf = [&](uint32_t pid, const SocketEndpoint& peer) -> std::string {
    // The process's session comes first. The peer's session is used when the pid is unknown or has
    // no listed session.
    if (auto found = sessions.byPid.find(pid); pid != 0 && found != sessions.byPid.end())
      return found->second->user;
    if (auto found = sessions.byPeer.find(peer); found != sessions.byPeer.end())
      return found->second->user;
    return {};
  };
  auto pidOf = [&](uint64_t inode, uint32_t known) {
    // A fresh owner found for the inode wins; otherwise the pid already known stays, which is 0
    // for a new entry.
    auto found = sample.owners.find(inode);
    return found != sample.owners.end() ? found->second : known;
  };

  Totals totals;
  std::set<TcpSocketId> seen;
  for (const TcpConnection& connection : sample.live) {
    // A new entry starts at zero counts, so its first credit is its whole count so far.
    auto [place, added] = known_.try_emplace(connection.id);
    Entry& entry = place->second;
    // The cookie names one socket, whose counts only grow: a read that went
    // back is no reading of it.
    if (connection.sent < entry.sent || connection.received < entry.received) continue;
    seen.insert(connection.id);
    entry.inode = connection.inode;
    entry.pid = pidOf(connection.inode, entry.pid);
    // A session gone while its connection lives leaves the user it had.
    if (std::string user = userOf(entry.pid, connection.id.peer); !user.empty())
      entry.user = std::move(user);
    // Found again, so its wait for last figures starts over.
    entry.missing = 0;
    // A connection met for the first time after the start began since the last
    // sample, or was not looked for: none of its bytes were counted yet.
    if (started_)
      Credit(totals, entry.user, connection.id.peer, Since(connection.sent, entry.sent),
             Since(connection.received, entry.received));
    entry.sent = connection.sent;
    entry.received = connection.received;
  }

  for (const TcpConnection& connection : sample.destroyed) {
    auto place = known_.find(connection.id);
    if (place != known_.end()) {
      const Entry& entry = place->second;
      // Its bytes since the last live reading are credited, and a count that went back credits
      // nothing.
      if (started_ && connection.sent >= entry.sent && connection.received >= entry.received)
        Credit(totals, entry.user, connection.id.peer, Since(connection.sent, entry.sent),
               Since(connection.received, entry.received));
      known_.erase(place);
    } else if (started_ && !seen.contains(connection.id)) {
      Credit(totals, userOf(pidOf(connection.inode, 0), connection.id.peer), connection.id.peer,
             connection.sent, connection.received);
    }
  }

  for (auto entry = known_.begin(); entry != known_.end();) {
    // Without destroy notices an entry that was not seen is dropped at once. With them it waits
    // for its destroyed figures: misses 1 and 2 keep it and the third drops it.
    bool gone = !seen.contains(entry->first) &&
                (!sample.destroyWatched || ++entry->second.missing > kMissingLimit);
    entry = gone ? known_.erase(entry) : std::next(entry);
  }
  // Set only after the first sample, so that sample records counts without crediting them.
  started_ = true;

  std::vector<PeerTraffic> rows;
  rows.reserve(totals.size());
  // Rows come out ordered by user, then client.
  for (auto& [key, row] : totals) rows.push_back(std::move(row));
  return rows;
}

std::vector<TcpSocketId> PeerLedger::Known() const {
  std::vector<TcpSocketId> ids;
  ids.reserve(known_.size());
  for (const auto& [id, entry] : known_) ids.push_back(id);
  return ids;
}

bool PeerLedger::Owned(const TcpSocketId& id) const {
  auto found = known_.find(id);
  // A pid of 0 marks an entry whose process is not known yet.
  return found != known_.end() && found->second.pid != 0;
}

std::set<uint64_t> PeerLedger::Unfound(const std::vector<SambaSession>& sessions) const {
  std::set<uint32_t> pids;
  std::set<SocketEndpoint> peers;
  for (const auto& [id, entry] : known_) {
    if (entry.pid != 0) pids.insert(entry.pid);
    peers.insert(id.peer);
  }
  std::set<uint64_t> unfound;
  for (const SambaSession& session : sessions) {
    std::optional<uint32_t> pid = ParseNumber<uint32_t>(session.pid);
    std::optional<SocketEndpoint> peer = ParseHostname(session.hostname);
    // A session that names no peer cannot be looked for.
    if ((!pid || !pids.contains(*pid)) && peer && !peers.contains(*peer))
      unfound.insert(session.id);
  }
  return unfound;
}

}  // namespace platform::posix
