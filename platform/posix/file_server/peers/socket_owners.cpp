/*
 * Maps each wanted socket inode to a pid holding it by reading the descriptor links under
 * procRoot/<pid>/fd for each pid in order. SocketInode parses a link's number, and emplace keeps
 * the first pid found for an inode.
 */
#include "file_server/peers/socket_owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "io/text.h"

namespace platform::posix {
namespace {

// The inode of a descriptor's link text "socket:[INODE]".
std::optional<uint64_t> SocketInode(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  return ParseNumber<uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

}  // namespace

std::map<uint64_t, uint32_t> FindSocketOwners(const std::vector<uint32_t>& pids,
                                              const std::set<uint64_t>& wanted,
                                              const std::string& procRoot) {
  std::map<uint64_t, uint32_t> owners;
  for (uint32_t pid : pids) {
    // Every wanted inode already has an owner, so later pids are not read; an empty wanted set
    // reads none.
    if (owners.size() == wanted.size()) break;
    std::string folder = procRoot + "/" + std::to_string(pid) + "/fd";
    DIR* descriptors = opendir(folder.c_str());
    if (!descriptors) continue;
    while (dirent* entry = readdir(descriptors)) {
      char link[64];
      ssize_t length = readlinkat(dirfd(descriptors), entry->d_name, link, sizeof link);
      // Entries that are not links, such as . and .., and descriptors closed meanwhile fail here
      // and are skipped.
      if (length <= 0) continue;
      std::optional<uint64_t> inode =
          SocketInode(std::string_view(link, static_cast<size_t>(length)));
      if (inode && wanted.contains(*inode)) owners.emplace(*inode, pid);
    }
    closedir(descriptors);
  }
  return owners;
}

}  // namespace platform::posix
