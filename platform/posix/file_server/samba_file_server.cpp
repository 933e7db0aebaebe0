#include "file_server/samba_file_server.h"

#include <cstdlib>
#include <exception>
#include <thread>

#include "file_server/command_output.h"
#include "file_server/samba_lists.h"
#include "file_server/smbd_processes.h"
#include "file_server/tcp_idle.h"

namespace platform::posix {
namespace {

// A hung tool must not stall the caller's tick for long.
constexpr std::chrono::seconds kCommandLimit{10};
// Without a sign of change, a snapshot serves all of one tick's enumerations
// (counted from the end of the run, so a slow smbstatus still does) and no more.
constexpr std::chrono::seconds kUnstampedLifetime{5};
// With one, a change that the sign misses still shows within this, for each list.
// The signs cover every record the lists come from, so this is only a safety net;
// at 30 s it ran smbstatus on every third sample of a server with one long session.
constexpr std::chrono::minutes kStampedLifetime{5};
// A worker that counts writes its record about a second after its first request.
constexpr std::chrono::seconds kWorkerSettled{2};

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

template <typename Stamp>
bool StillHolds(const std::optional<Stamp>& taken, const std::optional<Stamp>& now,
                std::chrono::steady_clock::duration age) {
  return taken == now && age < (now ? kStampedLifetime : kUnstampedLifetime);
}

}  // namespace

SambaFileServer::SambaFileServer(SambaTools tools)
    : tools_(std::move(tools)),
      discovery_([this](const std::string& conf, const char* name) {
        return RunTool(tools_.testparm, {"-s", std::string("--parameter-name=") + name, conf});
      }),
      counters_(
          [this] {
            return RunTool(tools_.smbstatus, {"-s", ConfigPath(), "-P"});
          },
          [](int64_t mainPid) { return SmbdWorkersOlderThan(mainPid, kWorkerSettled); },
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }) {}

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

const SambaStatus* SambaFileServer::CurrentStatus(List list, const RunningSmbd& smbd) {
  const std::string& lockDirectory = smbd.places->lockDirectory;
  std::optional<SambaSessionStamp> sessionStamp;
  std::optional<SambaOpenStamp> openStamp;
  if (list == List::kSessions) {
    sessionStamp = listStamps_.Sessions(lockDirectory);
  } else {
    openStamp = listStamps_.Opens(lockDirectory);
  }
  // Without a record there is nothing to list and no need to ask.
  if ((sessionStamp && sessionStamp->sessions == 0) || (openStamp && openStamp->opens == 0)) {
    return &nothing_;
  }
  if (snapshot_ && snapshot_->conf == smbd.conf) {
    auto age = std::chrono::steady_clock::now() - snapshot_->taken;
    if (list == List::kSessions ? StillHolds(snapshot_->sessionStamp, sessionStamp, age)
                                : StillHolds(snapshot_->openStamp, openStamp, age)) {
      return &snapshot_->status;
    }
  }
  snapshot_.reset();
  if (list == List::kSessions) {
    openStamp = listStamps_.Opens(lockDirectory);
  } else {
    sessionStamp = listStamps_.Sessions(lockDirectory);
  }
  std::optional<std::string> answer = RunTool(tools_.smbstatus, {"-s", smbd.conf, "-j"});
  if (!answer) return nullptr;
  std::optional<SambaStatus> status = ParseStatusJson(*answer);
  if (!status) return nullptr;
  snapshot_ = Snapshot{smbd.conf, std::chrono::steady_clock::now(), sessionStamp, openStamp,
                       std::move(*status)};
  return &snapshot_->status;
}

template <typename Use>
bool SambaFileServer::WithStatus(List list, Use use) {
  try {
    std::lock_guard lock(mutex_);
    // The lock test is cheap, so a stop shows at once even within a snapshot's life.
    std::optional<RunningSmbd> smbd = FindRunningSmbd();
    if (!smbd) return false;
    const SambaStatus* status = CurrentStatus(list, *smbd);
    if (!status) return false;
    use(*status, *smbd->places);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SambaFileServer::ListSessions(std::vector<Session>* sessions) {
  return WithStatus(List::kSessions, [&](const SambaStatus& status, const SambaPlaces& places) {
    // Only smbd's own connections, and none to look for without a session.
    std::optional<TcpIdleTimes> idleTimes;
    if (!status.sessions.empty()) idleTimes = ReadTcpIdleTimes(places.ports);
    *sessions = BuildSessions(status.sessions, idleTimes.value_or(TcpIdleTimes{}));
  });
}

bool SambaFileServer::ListOpenFiles(std::vector<OpenFile>* files) {
  return WithStatus(List::kOpenFiles, [&](const SambaStatus& status, const SambaPlaces&) {
    *files = BuildOpenFiles(status, SystemUidName);
  });
}

}  // namespace platform::posix
