#include "file_server/smbd_processes.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "io/text.h"
#include "io/unique_fd.h"
#include "text/ascii.h"

namespace platform::posix {
namespace {

// Far more than any /proc file read here needs; a longer one is cut.
constexpr size_t kMaxProcFile = 64 * 1024;

std::string ReadSmallFile(const std::string& path) {
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  std::string text;
  if (!file.valid()) return text;
  char buffer[4096];
  while (text.size() < kMaxProcFile) {
    ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

bool IsWorkerName(std::string_view name) { return name == "smbd" || name.starts_with("smbd["); }

// The process's name from its /proc stat line: within the first opening and
// the last closing parenthesis, as the name may hold either.
std::string_view NameOf(std::string_view stat) {
  size_t nameStart = stat.find('(');
  size_t nameEnd = stat.rfind(')');
  if (nameStart == std::string_view::npos || nameEnd == std::string_view::npos ||
      nameEnd < nameStart)
    return {};
  return stat.substr(nameStart + 1, nameEnd - nameStart - 1);
}

// Seconds since boot at which the process of the /proc stat line started.
std::optional<double> StartedAfterBoot(std::string_view stat) {
  size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(nameEnd + 1);
  // The state is field 3; the start time field 22.
  for (int field = 3; field < 22; ++field) {
    size_t space = rest.find(' ', 1);
    if (space == std::string_view::npos) return std::nullopt;
    rest = rest.substr(space);
  }
  rest = text::Trim(rest, " ");
  rest = rest.substr(0, rest.find(' '));
  std::optional<uint64_t> ticks = ParseNumber<uint64_t>(rest);
  if (!ticks) return std::nullopt;
  return static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<int64_t> LockedSmbdPid(const std::string& pidFile) {
  UniqueFd file(open(pidFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return std::nullopt;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 1;
  if (fcntl(file.get(), F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return std::nullopt;
  if (probe.l_pid > 0) return probe.l_pid;
  char text[32] = {};
  ssize_t got = pread(file.get(), text, sizeof text - 1, 0);
  std::optional<int64_t> written =
      got > 0 ? ParseNumber<int64_t>(text::Trim(std::string_view(text, got), " \n")) : std::nullopt;
  return written && *written > 0 ? written : std::optional<int64_t>(0);
}

std::vector<uint32_t> SmbdChildren(int64_t mainPid) {
  std::vector<uint32_t> children;
  if (mainPid <= 0) return children;
  std::string main = std::to_string(mainPid);
  std::string listed = ReadSmallFile("/proc/" + main + "/task/" + main + "/children");
  std::string_view list = listed;
  while (!list.empty()) {
    size_t end = list.find(' ');
    std::optional<uint32_t> pid = ParseNumber<uint32_t>(text::Trim(list.substr(0, end), " \n"));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (pid) children.push_back(*pid);
  }
  return children;
}

std::vector<uint32_t> SmbdWorkersAmong(const std::vector<uint32_t>& children,
                                       std::chrono::milliseconds age) {
  std::vector<uint32_t> workers;
  timespec now{};
  if (children.empty() || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return workers;
  double latestStart = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - age.count() / 1e3;
  for (uint32_t pid : children) {
    // One read for both the name and the start: this runs for every worker.
    std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!IsWorkerName(NameOf(stat))) continue;
    std::optional<double> started = StartedAfterBoot(stat);
    if (started && *started <= latestStart) workers.push_back(pid);
  }
  return workers;
}

}  // namespace platform::posix
