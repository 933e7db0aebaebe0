/*
 * Takes one sample of smbd's traffic. It reads the TCP connections, by a full dump or by lookup of
 * the known ids, and passes them with destroy notices, socket owners and sessions to the ledger,
 * which turns them into traffic rows.
 */
#include "file_server/peers/samba_peer_traffic.h"

#include <algorithm>
#include <set>

#include "file_server/peers/socket_owners.h"

namespace platform::posix {
namespace {

constexpr std::chrono::minutes kDumpInterval{10};

}  // namespace

bool SambaPeerTraffic::DumpDue(const std::set<uint64_t>& unfound) const {
  // A dump is due at the first sample, after each kDumpInterval, or when some unfound session was
  // not among those the last dump covered. std::includes works here because both sets are sorted:
  // with dumpedFor_ {4, 9}, unfound {9} needs no dump but {9, 12} does.
  return !lastDump_ || now_() - *lastDump_ >= kDumpInterval ||
         !std::includes(dumpedFor_.begin(), dumpedFor_.end(), unfound.begin(), unfound.end());
}

std::optional<std::vector<PeerTraffic>> SambaPeerTraffic::Take(
    const std::vector<uint16_t>& ports, const std::vector<SambaSession>& sessions,
    const std::function<std::vector<uint32_t>()>& workers) {
  ConnectionSample sample;
  std::set<uint64_t> unfound = ledger_.Unfound(sessions);
  if (DumpDue(unfound)) {
    std::optional<std::vector<TcpConnection>> all = DumpTcpConnections(ports, kTcpConnected);
    if (!all) return std::nullopt;
    sample.live = std::move(*all);
    lastDump_ = now_();
    dumpedFor_ = std::move(unfound);
  } else if (std::vector<TcpSocketId> known = ledger_.Known(); !known.empty()) {
    std::optional<std::vector<TcpConnection>> found = LookUpTcpConnections(known);
    if (!found) return std::nullopt;
    sample.live = std::move(*found);
  }
  idleTimes_ = IdleTimesOf(sample.live);
  // After the live figures, so that a connection closed in between is told.
  sample.destroyed = watch_.Take(ports);
  sample.destroyWatched = watch_.watching();

  std::set<uint64_t> unowned;
  for (const TcpConnection& connection : sample.live)
    if (!ledger_.Owned(connection.id)) unowned.insert(connection.inode);
  // workers() is called only when some live connection has no known process, which keeps the /proc
  // walk to those samples.
  if (!unowned.empty()) sample.owners = FindSocketOwners(workers(), unowned);
  sample.sessions = sessions;
  return ledger_.Sample(sample);
}

}  // namespace platform::posix
