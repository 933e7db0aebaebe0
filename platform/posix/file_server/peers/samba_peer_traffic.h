#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "file_server/lists/samba_list_worker.h"
#include "file_server/lists/tcp_idle.h"
#include "file_server/peers/peer_ledger.h"
#include "file_server/peers/tcp_diag.h"

namespace platform::posix {

// smbd's connections from sample to sample: the known ones looked up by their
// exact ids, the whole table walked only when a session shows a connection
// not known yet (once for each such session) or every ten minutes for
// channels that no session names; closed ones told by the kernel's destroy
// notices.
class SambaPeerTraffic {
 public:
  explicit SambaPeerTraffic(SteadyNow now) : now_(std::move(now)) {}

  // ports: smbd's; sessions: as listed last; workers: smbd's processes that
  // serve clients, asked for only when a connection's process is not known
  // (a walk of /proc). Nothing when the connections could not be read.
  std::optional<std::vector<PeerTraffic>> Take(
      const std::vector<uint16_t>& ports, const std::vector<SambaSession>& sessions,
      const std::function<std::vector<uint32_t>()>& workers);

  // Whether closed connections' last bytes are counted.
  bool destroyWatched() const { return watch_.watching(); }
  // The idle times of the connections the last Take read.
  const TcpIdleTimes& idleTimes() const { return idleTimes_; }

 private:
  bool DumpDue(const std::set<uint64_t>& unfound) const;

  const SteadyNow now_;
  TcpDestroyWatch watch_;
  PeerLedger ledger_;
  TcpIdleTimes idleTimes_;
  std::optional<std::chrono::steady_clock::time_point> lastDump_;
  // Sessions whose connection the last dump was for.
  std::set<uint64_t> dumpedFor_;
};

}  // namespace platform::posix
