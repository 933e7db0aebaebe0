#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform::posix {

// The process among `pids` that holds each wanted socket inode, as their
// descriptors in /proc show; inodes held by none are left out.
std::map<uint64_t, uint32_t> FindSocketOwners(const std::vector<uint32_t>& pids,
                                              const std::set<uint64_t>& wanted,
                                              const std::string& procRoot = "/proc");

}  // namespace platform::posix
