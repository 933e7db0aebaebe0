/*
 * Reads the idle times of sessions' TCP connections, keeping from one Read to the next the socket
 * id of each known peer and the set of peers not found. Read looks known ids up directly. It falls
 * back to Walk, a dump of every established connection on the ports, when the ports change or a
 * peer is in neither set.
 */
#include "file_server/lists/tcp_idle.h"

#include <algorithm>

namespace platform::posix {
namespace {

bool Established(const TcpConnection& connection) {
  // kTcpEstablishedOnly is a mask with one bit per TCP state, and the bit at the connection's
  // state is tested.
  return (kTcpEstablishedOnly >> connection.state) & 1;
}

}  // namespace

TcpIdleTimes IdleTimesOf(const std::vector<TcpConnection>& connections) {
  TcpIdleTimes times;
  for (const TcpConnection& connection : connections) {
    if (Established(connection)) times[connection.id.peer] = connection.idleMs;
  }
  return times;
}

std::optional<TcpIdleTimes> TcpIdleReader::Read(const std::vector<uint16_t>& localPorts,
                                                const std::vector<SocketEndpoint>& peers) {
  // Peers no longer asked about leave unfound_, so a session that returns later can cause a walk
  // again.
  std::erase_if(unfound_, [&](const SocketEndpoint& peer) {
    return std::find(peers.begin(), peers.end(), peer) == peers.end();
  });
  bool walk = localPorts != ports_ || std::any_of(peers.begin(), peers.end(), [&](auto& peer) {
                return !known_.contains(peer) && !unfound_.contains(peer);
              });
  if (walk) return Walk(localPorts, peers);

  std::vector<TcpSocketId> ids;
  for (const SocketEndpoint& peer : peers) {
    auto known = known_.find(peer);
    if (known != known_.end() && std::find(ids.begin(), ids.end(), known->second) == ids.end())
      ids.push_back(known->second);
  }
  TcpIdleTimes times;
  std::map<SocketEndpoint, TcpSocketId> still;
  // With no known id there is nothing to ask the kernel, and every given peer then becomes
  // unfound.
  if (!ids.empty()) {
    std::optional<std::vector<TcpConnection>> found = lookUp_(ids);
    if (!found) return std::nullopt;
    times = IdleTimesOf(*found);
    for (const TcpConnection& connection : *found) {
      if (Established(connection)) still[connection.id.peer] = connection.id;
    }
  }
  // A connection gone stays gone: its session does not walk the table again.
  for (const SocketEndpoint& peer : peers) {
    // Peers whose lookup found nothing, or found a connection no longer established, join
    // unfound_. They stop causing walks until they drop out of peers or a walk clears the set.
    if (!still.contains(peer)) unfound_.insert(peer);
  }
  known_ = std::move(still);
  return times;
}

std::optional<TcpIdleTimes> TcpIdleReader::Walk(const std::vector<uint16_t>& localPorts,
                                                const std::vector<SocketEndpoint>& peers) {
  std::optional<std::vector<TcpConnection>> connections = dump_(localPorts, kTcpEstablishedOnly);
  if (!connections) return std::nullopt;
  ports_ = localPorts;
  known_.clear();
  unfound_.clear();
  // Every dumped connection becomes known, not only those of the given peers.
  for (const TcpConnection& connection : *connections) known_[connection.id.peer] = connection.id;
  TcpIdleTimes times = IdleTimesOf(*connections);
  for (const SocketEndpoint& peer : peers) {
    if (!known_.contains(peer)) unfound_.insert(peer);
  }
  return times;
}

}  // namespace platform::posix
