/*
 * Checks that a file a root service reads, and every folder above its resolved path, is owned by
 * root or the effective user and is not writable by group or others, with sticky folders exempt
 * from the mode test. OpenTrusted opens first and then checks the open descriptor with fstat, so
 * the file judged is the one read. FolderProblemOf resolves the folder with realpath and walks
 * parent by parent up to /. Every failure becomes a readable reason: the callers prefix the path
 * to a reason that starts with a verb.
 */
#include "io/trusted_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace platform::posix {
namespace {

// The owner is checked before the mode. Only a folder is exempted by the sticky bit, because
// folder is false for files.
std::optional<std::string> OwnerOrModeUntrusted(const struct stat& info, bool folder) {
  if (info.st_uid != 0 && info.st_uid != geteuid())
    return "is owned by uid " + std::to_string(info.st_uid) + ", not by root or the agent's user";
  if (folder && (info.st_mode & S_ISVTX)) return std::nullopt;
  const bool group = (info.st_mode & S_IWGRP) != 0;
  const bool others = (info.st_mode & S_IWOTH) != 0;
  if (group && others) return std::string("is writable by its group and by others");
  if (group) return std::string("is writable by its group");
  if (others) return std::string("is writable by others");
  return std::nullopt;
}

struct FolderProblem {
  std::string folder;
  std::string problem;  // "is ...", "cannot be examined: ..."
};

std::optional<FolderProblem> FolderProblemOf(const std::string& folder) {
  char resolved[PATH_MAX];
  // realpath resolves every link, so the chain checked is the one the kernel actually follows.
  if (!realpath(folder.c_str(), resolved))
    return FolderProblem{folder, std::string("cannot be examined: ") + std::strerror(errno)};
  for (std::filesystem::path at = resolved;; at = at.parent_path()) {
    struct stat info {};
    if (stat(at.c_str(), &info) != 0)
      return FolderProblem{at, std::string("cannot be examined: ") + std::strerror(errno)};
    if (!S_ISDIR(info.st_mode)) return FolderProblem{at, "is not a folder"};
    if (auto why = OwnerOrModeUntrusted(info, true)) return FolderProblem{at, *why};
    // / is its own parent, so the walk ends right after / itself has passed.
    if (at == at.parent_path()) return std::nullopt;
  }
}

// Why the file open on `file` at `path` breaks the rule; nullopt when it keeps it.
std::optional<std::string> FileUntrusted(int file, const std::string& path) {
  struct stat info {};
  if (fstat(file, &info) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
  // The folder is taken from the path as given; FolderProblemOf then resolves it.
  if (auto why = OwnerOrModeUntrusted(info, false)) return path + " " + *why;
  std::optional<FolderProblem> found =
      FolderProblemOf(std::filesystem::path(path).parent_path().string());
  if (!found) return std::nullopt;
  return path + " lies in " + found->folder + ", which " + found->problem;
}

}  // namespace

std::optional<std::string> FolderUntrusted(const std::string& folder) {
  std::optional<FolderProblem> found = FolderProblemOf(folder);
  if (!found) return std::nullopt;
  return found->folder + " " + found->problem;
}

UniqueFd OpenTrusted(const std::string& path, std::string& why, LinkAtEnd link) {
  // With O_NOFOLLOW, open fails with ELOOP when the last component is a link, and that error is
  // reported as a symbolic link below.
  const int noLink = link == LinkAtEnd::kRefused ? O_NOFOLLOW : 0;
  // O_NONBLOCK keeps open from hanging on a FIFO, which the regular-file check then refuses.
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd file(open(path.c_str(), O_RDONLY | noLink | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ELOOP)
      why = path + " is a symbolic link";
    else if (errno == ENOENT)
      why = path + " is missing";
    else
      why = path + ": " + std::strerror(errno);
    return file;
  }
  std::optional<std::string> untrusted = FileUntrusted(file.get(), path);
  char target[PATH_MAX];
  // When links are followed, the target's folders must pass as well. The check runs only when
  // realpath gives a different string from the path.
  if (!untrusted && link == LinkAtEnd::kFollowed && realpath(path.c_str(), target) &&
      path != target) {
    if (std::optional<FolderProblem> found =
            FolderProblemOf(std::filesystem::path(target).parent_path().string()))
      untrusted = path + " leads to " + target + ", which lies in " + found->folder + ", which " +
                  found->problem;
  }
  if (untrusted) {
    why = *untrusted;
    // The descriptor is closed, so a caller never receives both a descriptor and a reason.
    file.reset();
  }
  return file;
}

}  // namespace platform::posix
