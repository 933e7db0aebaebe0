#include "file_server/read_only_tdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/unique_fd.h"

namespace platform::posix {

TdbOpenStatus OpenReadOnlyTdb(const std::string& path, TdbHandle* tdb) {
  tdb->reset();
  UniqueFd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? TdbOpenStatus::kNoFile : TdbOpenStatus::kUnreadable;
  struct stat info {};
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_uid != 0 && info.st_uid != geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return TdbOpenStatus::kUnreadable;
  }
  std::string checked = "/proc/self/fd/" + std::to_string(file.get());
  tdb->reset(tdb_open(checked.c_str(), 0, TDB_NOMMAP, O_RDONLY, 0));
  return *tdb ? TdbOpenStatus::kOk : TdbOpenStatus::kUnreadable;
}

}  // namespace platform::posix
