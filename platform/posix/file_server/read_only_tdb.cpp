#include "file_server/read_only_tdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/unique_fd.h"

namespace platform::posix {

namespace {

TdbOpenStatus OpenTrusted(const std::string& path, UniqueFd* file, off_t* size) {
  *file = UniqueFd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file->valid()) return errno == ENOENT ? TdbOpenStatus::kNoFile : TdbOpenStatus::kUnreadable;
  struct stat info {};
  if (fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (info.st_uid != 0 && info.st_uid != geteuid()) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
    return TdbOpenStatus::kUnreadable;
  }
  *size = info.st_size;
  return TdbOpenStatus::kOk;
}

}  // namespace

TdbOpenStatus OpenReadOnlyTdb(const std::string& path, TdbHandle* tdb) {
  tdb->reset();
  UniqueFd file;
  off_t size = 0;
  if (TdbOpenStatus status = OpenTrusted(path, &file, &size); status != TdbOpenStatus::kOk) {
    return status;
  }
  std::string checked = "/proc/self/fd/" + std::to_string(file.get());
  tdb->reset(tdb_open(checked.c_str(), 0, TDB_NOMMAP, O_RDONLY, 0));
  return *tdb ? TdbOpenStatus::kOk : TdbOpenStatus::kUnreadable;
}

TdbOpenStatus ReadTrustedTdbBytes(const std::string& path, size_t limit, std::string* bytes) {
  UniqueFd file;
  off_t size = 0;
  if (TdbOpenStatus status = OpenTrusted(path, &file, &size); status != TdbOpenStatus::kOk) {
    return status;
  }
  if (size < 0 || static_cast<uint64_t>(size) > limit) return TdbOpenStatus::kUnreadable;
  bytes->resize(static_cast<size_t>(size));
  // A file that shrinks meanwhile reads short; that is only a change seen.
  ssize_t got = pread(file.get(), bytes->data(), bytes->size(), 0);
  if (got < 0) return TdbOpenStatus::kUnreadable;
  bytes->resize(static_cast<size_t>(got));
  return TdbOpenStatus::kOk;
}

}  // namespace platform::posix
