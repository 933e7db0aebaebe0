#include "file_server/samba_file_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "file_server/command_output.h"
#include "file_server/samba_lists.h"
#include "file_server/tcp_idle.h"
#include "io/unique_fd.h"

namespace platform::posix {
namespace {

// A hung tool must not stall the caller's tick for long.
constexpr std::chrono::seconds kCommandLimit{10};
// Counted from the end of the run, so a slow smbstatus still serves all of one
// tick's enumerations; shorter than the 10 s between ticks, so each tick reads afresh.
constexpr std::chrono::seconds kSnapshotLifetime{5};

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

// smbd holds a write lock on the first byte of its pid file while it runs; a
// stale file left by a killed smbd has none.
bool PidFileLocked(const std::string& path) {
  posix::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  return fcntl(file.get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool SambaFileServer::SmbdRunning(const std::string& conf) {
  auto cached = pidDirectories_.find(conf);
  if (cached == pidDirectories_.end()) {
    std::optional<std::string> answer =
        RunTool(tools_.testparm, {"-s", "--parameter-name=pid directory", conf});
    if (!answer) return false;
    std::string directory = ParseParameterValue(*answer);
    if (directory.empty()) return false;
    cached = pidDirectories_.emplace(conf, directory).first;
  }
  return PidFileLocked(cached->second + "/smbd.pid");
}

bool SambaFileServer::ProfilingOff(const std::string& conf) {
  std::optional<std::string> answer =
      RunTool(tools_.smbcontrol, {"-s", conf, "smbd", "profilelevel"});
  return answer && ParseProfileLevel(*answer) == ProfileLevel::kOff;
}

ServerCounters SambaFileServer::ReadCountersLocked(const std::string& conf) {
  if (!SmbdRunning(conf)) return {CounterRead::kServerStopped};
  // smbstatus missing, refused, failed or outran its time.
  std::optional<std::string> profile = RunTool(tools_.smbstatus, {"-s", conf, "-P"});
  if (!profile) return {CounterRead::kFailed};
  ProfileBytes bytes = ParseProfileBytes(*profile);
  // A Samba built without profiling prints no byte counters at all.
  if (!bytes.found) return {CounterRead::kNotCounting};
  // Counters that stay put are either an idle server or profiling that is off
  // (zeros from the start, or frozen when switched off while running); only
  // then is the extra smbcontrol worth its cost.
  bool unchanged =
      (bytes.sent == 0 && bytes.received == 0) ||
      (lastTotals_ && lastTotals_->conf == conf && lastTotals_->bytes.sent == bytes.sent &&
       lastTotals_->bytes.received == bytes.received);
  lastTotals_ = Totals{conf, bytes};
  if (unchanged && ProfilingOff(conf)) return {CounterRead::kNotCounting};
  return {CounterRead::kOk, static_cast<int64_t>(bytes.sent), static_cast<int64_t>(bytes.received)};
}

ServerCounters SambaFileServer::ReadCounters() {
  try {
    std::lock_guard lock(mutex_);
    return ReadCountersLocked(ConfigPath());
  } catch (const std::exception&) {
    return {CounterRead::kFailed};
  }
}

const SambaStatus* SambaFileServer::CurrentStatus(const std::string& conf) {
  // The lock test is cheap, so a stop shows at once even within a snapshot's life.
  if (!SmbdRunning(conf)) return nullptr;
  if (snapshot_ && snapshot_->conf == conf &&
      std::chrono::steady_clock::now() - snapshot_->taken < kSnapshotLifetime) {
    return &snapshot_->status;
  }
  snapshot_.reset();
  std::optional<std::string> answer = RunTool(tools_.smbstatus, {"-s", conf, "-j"});
  if (!answer) return nullptr;
  std::optional<SambaStatus> status = ParseStatusJson(*answer);
  if (!status) return nullptr;
  snapshot_ = Snapshot{conf, std::chrono::steady_clock::now(), std::move(*status)};
  return &snapshot_->status;
}

template <typename Use>
bool SambaFileServer::WithStatus(Use use) {
  try {
    std::lock_guard lock(mutex_);
    const SambaStatus* status = CurrentStatus(ConfigPath());
    if (!status) return false;
    use(*status);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool SambaFileServer::ListSessions(std::vector<Session>* sessions) {
  return WithStatus([&](const SambaStatus& status) {
    *sessions = BuildSessions(status.sessions, ReadTcpIdleTimes().value_or(TcpIdleTimes{}));
  });
}

bool SambaFileServer::ListOpenFiles(std::vector<OpenFile>* files) {
  return WithStatus(
      [&](const SambaStatus& status) { *files = BuildOpenFiles(status, SystemUidName); });
}

}  // namespace platform::posix
