#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file_server/lists/samba_status.h"
#include "file_server/peers/tcp_diag.h"
#include "platform/file_server.h"

namespace platform::posix {

// What one sample of smbd's connections found.
struct ConnectionSample {
  // The connections looked up or dumped now.
  std::vector<TcpConnection> live;
  // The last figures of connections destroyed since the last sample.
  std::vector<TcpConnection> destroyed;
  // Whether destroyed connections are told at all: without it a connection
  // that is gone took its bytes since the last sample with it.
  bool destroyWatched = false;
  // The process holding each socket inode, where it could be found.
  std::map<uint64_t, uint32_t> owners;
  // The sessions as smbstatus listed them last.
  std::vector<SambaSession> sessions;
};

// Follows smbd's TCP connections from sample to sample and tells whose bytes
// moved in between: one smbd process serves one client, so a connection's
// process names its session, and the session its user. A process that holds
// several sessions is counted to the oldest. Bytes of a connection with no
// known session go to the unattributed user (an empty name).
class PeerLedger {
 public:
  // The first sample learns where each connection stands and counts nothing.
  std::vector<PeerTraffic> Sample(const ConnectionSample& sample);

  // The connections to look up at the next sample.
  std::vector<TcpSocketId> Known() const;
  // Whether the connection is known with its process.
  bool Owned(const TcpSocketId& id) const;
  // The ids of listed sessions whose connection is not known: a dump is
  // needed to find them.
  std::set<uint64_t> Unfound(const std::vector<SambaSession>& sessions) const;
  bool started() const { return started_; }

 private:
  struct Entry {
    uint64_t sent = 0;
    uint64_t received = 0;
    uint64_t inode = 0;
    uint32_t pid = 0;  // 0: not known
    std::string user;
    // Samples since a lookup last found it, waiting for its last figures.
    int missing = 0;
  };

  std::map<TcpSocketId, Entry> known_;
  bool started_ = false;
};

// The client's address as text: dotted IPv4 (also when reached over IPv6), or IPv6.
std::string ClientAddress(const SocketEndpoint& peer);

}  // namespace platform::posix
