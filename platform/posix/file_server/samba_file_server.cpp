#include "file_server/samba_file_server.h"

#include <cstdlib>
#include <exception>
#include <thread>

#include "file_server/command_output.h"
#include "file_server/lists/samba_lists.h"
#include "file_server/lists/tcp_idle.h"
#include "file_server/smbd_processes.h"

namespace platform::posix {
namespace {

// A hung tool must not stall the caller's tick for long.
constexpr std::chrono::seconds kCommandLimit{10};
// A worker that counts writes its record about a second after its first request.
constexpr std::chrono::seconds kWorkerSettled{2};
// A sample asks for the peers' traffic and then for the sessions; within this
// the second takes what the first read rather than asking smbd and the kernel again.
constexpr std::chrono::seconds kSampleSpan{1};

std::string ConfigPath() {
  const char* path = std::getenv(kSmbConfVariable);
  return path && *path ? path : "/etc/samba/smb.conf";
}

// program: an absolute path, empty when there is none to run.
std::optional<std::string> RunTool(const std::string& program, std::vector<std::string> arguments) {
  if (program.empty()) return std::nullopt;
  arguments.insert(arguments.begin(), program);
  std::optional<CommandOutput> output = RunCommand(arguments, kCommandLimit);
  if (!output || output->exitCode != 0) return std::nullopt;
  return std::move(output->out);
}

}  // namespace

SambaFileServer::SambaFileServer(SambaTools tools, SteadyNow now)
    : tools_(std::move(tools)),
      now_(now),
      discovery_([this](const std::string& conf, const char* name) {
        return RunTool(tools_.testparm, {"-s", std::string("--parameter-name=") + name, conf});
      }),
      counters_(
          [this] {
            return RunTool(tools_.smbstatus, {"-s", ConfigPath(), "-P"});
          },
          SmbdChildren,
          [](const std::vector<uint32_t>& children) {
            return SmbdWorkersAmong(children, kWorkerSettled);
          },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }),
      lists_(tools_.smbstatus, now),
      peers_(now) {}

std::optional<SambaFileServer::RunningSmbd> SambaFileServer::FindRunningSmbd() {
  std::string conf = ConfigPath();
  const std::optional<SambaPlaces>& places = discovery_.Places(conf);
  if (!places) return std::nullopt;
  std::optional<int64_t> pid = LockedSmbdPid(places->pidDirectory + "/smbd.pid");
  if (!pid) return std::nullopt;
  return RunningSmbd{conf, &*places, *pid};
}

ServerCounters SambaFileServer::ReadCountersLocked() {
  std::optional<RunningSmbd> smbd = FindRunningSmbd();
  if (!smbd) return {CounterRead::kServerStopped};
  // Without the main smbd's program, a layout learned cannot be known to hold.
  std::optional<SmbdIdentity> identity = ReadSmbdIdentity(smbd->pid);
  SmbdCounterPlace place{smbd->places->cacheDirectory + "/smbprofile.tdb",
                         identity.value_or(SmbdIdentity{smbd->pid})};
  ServerCounters counters = counters_.Read(place);
  counterSource_ = counters_.Source();
  return counters;
}

ServerCounters SambaFileServer::ReadCounters() {
  try {
    std::lock_guard lock(mutex_);
    return ReadCountersLocked();
  } catch (const std::exception&) {
    return {CounterRead::kFailed};
  }
}

std::string SambaFileServer::CounterSource() const {
  std::lock_guard lock(mutex_);
  return counterSource_;
}

std::optional<SambaFileServer::ListedSmbd> SambaFileServer::FindListedSmbd() {
  std::lock_guard lock(mutex_);
  // The lock test is cheap, so a stop shows at once even within a listing's life.
  std::optional<RunningSmbd> smbd = FindRunningSmbd();
  if (!smbd) return std::nullopt;
  return ListedSmbd{{smbd->conf, smbd->places->lockDirectory, smbd->pid}, smbd->places->ports};
}

std::optional<std::vector<Session>> SambaFileServer::ListSessions() {
  try {
    std::optional<ListedSmbd> smbd = FindListedSmbd();
    if (!smbd) return std::nullopt;
    {
      std::lock_guard lock(peersMutex_);
      if (sampled_ && sampled_->smbdPid == smbd->place.pid &&
          now_() - sampled_->taken <= kSampleSpan)
        return BuildSessions(sampled_->listing->sessions, peers_.idleTimes());
    }
    std::shared_ptr<const SambaListing> listing =
        lists_.Listing(SambaListWorker::List::kSessions, smbd->place);
    if (!listing) return std::nullopt;
    // Only smbd's own connections, and none to look for without a session.
    std::optional<TcpIdleTimes> idleTimes;
    if (!listing->sessions.empty()) {
      std::vector<SocketEndpoint> peers;
      for (const SambaSession& session : listing->sessions) {
        if (std::optional<SocketEndpoint> peer = ParseHostname(session.hostname))
          peers.push_back(*peer);
      }
      std::lock_guard lock(idleMutex_);
      idleTimes = idle_.Read(smbd->ports, peers);
    }
    return BuildSessions(listing->sessions, idleTimes.value_or(TcpIdleTimes{}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<PeerTraffic>> SambaFileServer::TakePeerTraffic() {
  try {
    std::optional<ListedSmbd> smbd = FindListedSmbd();
    if (!smbd) return std::nullopt;
    std::shared_ptr<const SambaListing> listing =
        lists_.Listing(SambaListWorker::List::kSessions, smbd->place);
    if (!listing) return std::nullopt;
    int64_t pid = smbd->place.pid;
    std::lock_guard lock(peersMutex_);
    std::optional<std::vector<PeerTraffic>> taken =
        peers_.Take(smbd->ports, listing->sessions,
                    [pid] { return SmbdWorkersOlderThan(pid, std::chrono::milliseconds(0)); });
    sampled_ = taken ? std::optional(SampledSessions{now_(), pid, listing}) : std::nullopt;
    return taken;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<OpenFile>> SambaFileServer::ListOpenFiles() {
  try {
    std::optional<ListedSmbd> smbd = FindListedSmbd();
    if (!smbd) return std::nullopt;
    std::shared_ptr<const SambaListing> listing =
        lists_.Listing(SambaListWorker::List::kOpenFiles, smbd->place);
    if (!listing) return std::nullopt;
    return listing->openFiles;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform::posix
