#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "file_server/samba_status.h"
#include "file_server/samba_tools.h"
#include "platform/file_server.h"

namespace platform::posix {

// The environment variable naming the smb.conf to watch, read on each call;
// /etc/samba/smb.conf when it is unset or empty.
inline constexpr char kSmbConfVariable[] = "QUORVEL_SMB_CONF";

// The local Samba server, through its own tools (smbstatus, smbcontrol, testparm)
// and the lock that smbd holds on its pid file.
class SambaFileServer final : public FileServer {
 public:
  explicit SambaFileServer(SambaTools tools) : tools_(std::move(tools)) {}
  ServerCounters ReadCounters() override;
  bool ListOpenFiles(std::vector<OpenFile>* files) override;
  bool ListSessions(std::vector<Session>* sessions) override;

 private:
  struct Snapshot {
    std::string conf;
    std::chrono::steady_clock::time_point taken;
    SambaStatus status;
  };
  struct Totals {
    std::string conf;
    ProfileBytes bytes;
  };

  ServerCounters ReadCountersLocked(const std::string& conf);
  bool SmbdRunning(const std::string& conf);
  bool ProfilingOff(const std::string& conf);
  const SambaStatus* CurrentStatus(const std::string& conf);
  // Runs use on the current status under the lock; false when there is none.
  template <typename Use>
  bool WithStatus(Use use);

  const SambaTools tools_;
  std::mutex mutex_;
  std::map<std::string, std::string> pidDirectories_;  // by smb.conf path
  std::optional<Snapshot> snapshot_;
  std::optional<Totals> lastTotals_;
};

}  // namespace platform::posix
