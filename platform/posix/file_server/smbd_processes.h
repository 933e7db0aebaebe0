#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

// The pid of the running main smbd from its pid file: the holder of the lock
// on its first byte. Nothing when no process holds it (smbd is not running,
// the file is stale or missing). When the holder lies outside our pid
// namespace, the number written in the file stands in.
std::optional<int64_t> LockedSmbdPid(const std::string& pidFile);

// The main smbd's child processes, from one read; empty when they cannot be seen.
std::vector<uint32_t> SmbdChildren(int64_t mainPid);

// Of the main smbd's children, those that serve clients (named "smbd", or
// "smbd[...]" from Samba 4.18 on; helpers carry other names) and have run for
// at least `age`. Empty when there are none or they cannot be seen.
std::vector<uint32_t> SmbdWorkersAmong(const std::vector<uint32_t>& children,
                                       std::chrono::milliseconds age);

// The same, of the main smbd's children as they are now.
inline std::vector<uint32_t> SmbdWorkersOlderThan(int64_t mainPid, std::chrono::milliseconds age) {
  return SmbdWorkersAmong(SmbdChildren(mainPid), age);
}

}  // namespace platform::posix
