#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "file_server/samba_discovery.h"
#include "file_server/samba_list_stamp.h"
#include "file_server/samba_profile_counters.h"
#include "file_server/samba_status.h"
#include "file_server/samba_tools.h"
#include "platform/file_server.h"

namespace platform::posix {

// The environment variable naming the smb.conf to watch, read on each call;
// /etc/samba/smb.conf when it is unset or empty.
inline constexpr char kSmbConfVariable[] = "QUORVEL_SMB_CONF";

// The local Samba server: its counters from its profile database, its
// sessions and open files from smbstatus, whether it runs from the lock that
// smbd holds on its pid file, and where all that lies from testparm.
class SambaFileServer final : public FileServer {
 public:
  explicit SambaFileServer(SambaTools tools);
  ServerCounters ReadCounters() override;
  std::string CounterSource() const override;
  bool ListOpenFiles(std::vector<OpenFile>* files) override;
  bool ListSessions(std::vector<Session>* sessions) override;

 private:
  // One smbstatus -j answers both lists; each is served from it while its
  // own stamp holds.
  struct Snapshot {
    std::string conf;
    std::chrono::steady_clock::time_point taken;
    std::optional<SambaSessionStamp> sessionStamp;
    std::optional<SambaOpenStamp> openStamp;
    SambaStatus status;
  };
  enum class List { kSessions, kOpenFiles };
  // The running main smbd of the configured smb.conf.
  struct RunningSmbd {
    std::string conf;
    const SambaPlaces* places = nullptr;
    int64_t pid = 0;
  };

  std::optional<RunningSmbd> FindRunningSmbd();
  ServerCounters ReadCountersLocked();
  // The snapshot while the list's stamp holds, else a new one.
  const SambaStatus* CurrentStatus(List list, const RunningSmbd& smbd);
  // Runs use on the current status and smbd's places under the lock; false
  // when there is none.
  template <typename Use>
  bool WithStatus(List list, Use use);

  const SambaTools tools_;
  mutable std::mutex mutex_;
  SambaDiscovery discovery_;
  SambaProfileCounters counters_;
  std::string counterSource_;
  SambaListStamps listStamps_;
  std::optional<Snapshot> snapshot_;
  const SambaStatus nothing_;
};

}  // namespace platform::posix
