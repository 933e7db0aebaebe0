#include "io/root_folders.h"

#include <sys/stat.h>

namespace platform::posix {

std::string FoldersOpenToOthers(const std::filesystem::path& path) {
  for (std::filesystem::path directory = path.parent_path();; directory = directory.parent_path()) {
    std::string where = "lies in " + directory.string() + ", ";
    struct stat info {};
    if (lstat(directory.c_str(), &info) != 0) return where + "which cannot be examined";
    if (info.st_uid != 0)
      return where + "owned by uid " + std::to_string(info.st_uid) + ", not root";
    // In a sticky directory only an entry's owner may rename or remove it.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX))
      return where + "writable by users other than root";
    if (directory == directory.parent_path()) return {};
  }
}

}  // namespace platform::posix
