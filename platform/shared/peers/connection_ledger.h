#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peers/peer_address.h"
#include "platform/file_server.h"

namespace platform {

// One TCP connection: its two ends.
struct TcpEnds {
  PeerAddress local{};
  uint16_t localPort = 0;
  PeerAddress remote{};
  uint16_t remotePort = 0;

  auto operator<=>(const TcpEnds&) const = default;
};

// A connection's bytes since its counting began: sent by the server, received by it.
struct ConnectionBytes {
  TcpEnds ends;
  uint64_t sent = 0;
  uint64_t received = 0;
};

// A session of the file server: the client as the server names it, its user,
// and how long it has been connected.
struct ClientSession {
  std::string client;
  std::string user;
  uint32_t connectedSeconds = 0;
};

// Follows the file server's connections from sample to sample and tells whose
// bytes moved in between. A connection counts from the sample after it was
// first seen; one gone between samples takes its last bytes with it. Its user
// is that of the session from its client's address (the longest connected, when
// there are several); a session gone while its connection lives leaves the
// user it had; with none ever, the bytes go to the unattributed user (an empty
// name). Counts that went back belong to a new connection between the same
// ends: it starts afresh.
class ConnectionLedger {
 public:
  // Whether the connection is counted: known, with counts that held at the last sample.
  bool Counting(const TcpEnds& ends) const;

  std::vector<PeerTraffic> Sample(const std::vector<ConnectionBytes>& live,
                                  const std::vector<ClientSession>& sessions);

 private:
  struct Entry {
    uint64_t sent = 0;
    uint64_t received = 0;
    std::string user;
    bool restarted = false;  // its counts went back at the last sample
  };

  std::map<TcpEnds, Entry> known_;
};

}  // namespace platform
