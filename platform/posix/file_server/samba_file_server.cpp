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
          [](int64_t mainPid) { return SmbdWorkersOlderThan(mainPid, kWorkerSettled); },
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

std::shared_ptr<const SambaListing> SambaFileServer::CurrentListing(SambaListWorker::List list,
                                                                    std::vector<uint16_t>* ports,
                                                                    int64_t* pid) {
  try {
    SambaListPlace place;
    {
      std::lock_guard lock(mutex_);
      // The lock test is cheap, so a stop shows at once even within a listing's life.
      std::optional<RunningSmbd> smbd = FindRunningSmbd();
      if (!smbd) return nullptr;
      place = {smbd->conf, smbd->places->lockDirectory, smbd->pid};
      if (ports) *ports = smbd->places->ports;
      if (pid) *pid = smbd->pid;
    }
    return lists_.Listing(list, place);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::vector<Session>> SambaFileServer::SessionsOfThisSample() {
  std::optional<int64_t> pid;
  {
    std::lock_guard lock(mutex_);
    std::optional<RunningSmbd> smbd = FindRunningSmbd();
    if (smbd) pid = smbd->pid;
  }
  std::lock_guard lock(peersMutex_);
  if (!pid || !sampled_ || sampled_->smbdPid != *pid || now_() - sampled_->taken > kSampleSpan)
    return std::nullopt;
  return BuildSessions(sampled_->listing->sessions, sampled_->idleTimes);
}

std::optional<std::vector<Session>> SambaFileServer::ListSessions() {
  try {
    if (std::optional<std::vector<Session>> sessions = SessionsOfThisSample()) return sessions;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<uint16_t> ports;
  std::shared_ptr<const SambaListing> listing =
      CurrentListing(SambaListWorker::List::kSessions, &ports);
  if (!listing) return std::nullopt;
  try {
    // Only smbd's own connections, and none to look for without a session.
    std::optional<TcpIdleTimes> idleTimes;
    if (!listing->sessions.empty()) {
      std::vector<SocketEndpoint> peers;
      for (const SambaSession& session : listing->sessions) {
        if (std::optional<SocketEndpoint> peer = ParseHostname(session.hostname))
          peers.push_back(*peer);
      }
      std::lock_guard lock(idleMutex_);
      idleTimes = idle_.Read(ports, peers);
    }
    return BuildSessions(listing->sessions, idleTimes.value_or(TcpIdleTimes{}));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<PeerTraffic>> SambaFileServer::TakePeerTraffic() {
  std::vector<uint16_t> ports;
  int64_t pid = 0;
  std::shared_ptr<const SambaListing> listing =
      CurrentListing(SambaListWorker::List::kSessions, &ports, &pid);
  if (!listing) return std::nullopt;
  try {
    std::lock_guard lock(peersMutex_);
    std::optional<std::vector<PeerTraffic>> taken = peers_.Take(ports, listing->sessions, [pid] {
      return SmbdWorkersOlderThan(pid, std::chrono::milliseconds(0));
    });
    sampled_.reset();
    if (taken) sampled_ = SampledSessions{now_(), pid, listing, peers_.idleTimes()};
    return taken;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<OpenFile>> SambaFileServer::ListOpenFiles() {
  std::shared_ptr<const SambaListing> listing = CurrentListing(SambaListWorker::List::kOpenFiles);
  if (!listing) return std::nullopt;
  try {
    return listing->openFiles;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform::posix
