#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_server/counters/samba_profile_counters.h"
#include "file_server/lists/samba_list_worker.h"
#include "file_server/lists/tcp_idle.h"
#include "file_server/peers/samba_peer_traffic.h"
#include "file_server/samba_discovery.h"
#include "file_server/samba_tools.h"
#include "platform/file_server.h"

namespace platform::posix {

// The environment variable naming the smb.conf to watch, read on each call;
// /etc/samba/smb.conf when it is unset or empty.
inline constexpr char kSmbConfVariable[] = "QUORVEL_SMB_CONF";

// The local Samba server: its counters from its profile database, its
// sessions and open files from smbstatus (run by a worker thread of its own),
// the bytes of each session from the kernel's figures of its connections,
// whether it runs from the lock that smbd holds on its pid file, and where all
// that lies from testparm.
class SambaFileServer final : public FileServer {
 public:
  // now: the clock of the lists' lifetimes and pauses.
  explicit SambaFileServer(SambaTools tools, SteadyNow now = std::chrono::steady_clock::now);
  ServerCounters ReadCounters() override;
  std::string CounterSource() const override;
  std::optional<std::vector<OpenFile>> ListOpenFiles() override;
  std::optional<std::vector<Session>> ListSessions() override;
  std::optional<std::vector<PeerTraffic>> TakePeerTraffic() override;

 private:
  // The running main smbd of the configured smb.conf.
  struct RunningSmbd {
    std::string conf;
    const SambaPlaces* places = nullptr;
    int64_t pid = 0;
  };

  // The running smbd with what its lists are asked for by.
  struct ListedSmbd {
    SambaListPlace place;
    std::vector<uint16_t> ports;
  };

  std::optional<RunningSmbd> FindRunningSmbd();
  ServerCounters ReadCountersLocked();
  std::optional<ListedSmbd> FindListedSmbd();

  // The sessions of the last taking of the peers' traffic; the idle times of
  // the connections it read are the peers' own.
  struct SampledSessions {
    std::chrono::steady_clock::time_point taken;
    int64_t smbdPid = 0;
    std::shared_ptr<const SambaListing> listing;
  };

  const SambaTools tools_;
  const SteadyNow now_;
  mutable std::mutex mutex_;
  SambaDiscovery discovery_;
  SambaProfileCounters counters_;
  std::string counterSource_;
  SambaListWorker lists_;
  std::mutex idleMutex_;
  TcpIdleReader idle_;
  std::mutex peersMutex_;
  SambaPeerTraffic peers_;
  std::optional<SampledSessions> sampled_;  // guarded by peersMutex_
};

}  // namespace platform::posix
