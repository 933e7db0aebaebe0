/*
 * Provides the system calls behind the DurableFiles interface. Each is a thin wrapper that opens
 * descriptors close-on-exec, and some retry calls that a signal interrupted. ReadWhole reads a
 * whole file through any DurableFiles and refuses one larger than a limit.
 */
#include "profile_files/durable_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "io/full_io.h"

namespace platform::posix {
namespace {

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // For example, "a" gives ".", "/a" gives "/", and "d/a" gives "d".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int OsDurableFiles::Open(const std::string& path, int flags) {
  int fd;
  // The mode 0600 applies only when O_CREAT makes the file; a call that a signal interrupts is
  // made again.
  do fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int OsDurableFiles::MakeTemporary(std::string& pathTemplate) {
  // mkostemp replaces the trailing XXXXXX in place, which is why the template is not const.
  return mkostemp(pathTemplate.data(), O_CLOEXEC);
}

// F_DUPFD_CLOEXEC sets close-on-exec in the same call, with no window between the dup and an exec.
int OsDurableFiles::Duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void OsDurableFiles::Close(int fd) { close(fd); }

int64_t OsDurableFiles::ReadAt(int fd, char* data, uint64_t size, uint64_t offset) {
  return ReadFullAt(fd, data, size, offset);
}

bool OsDurableFiles::WriteAt(int fd, std::string_view bytes, uint64_t offset) {
  return WriteFullAt(fd, bytes, offset);
}

bool OsDurableFiles::Truncate(int fd, uint64_t size) {
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool OsDurableFiles::SetMode(int fd, mode_t mode) { return fchmod(fd, mode) == 0; }

// fdatasync writes only the metadata needed to read the data back, so the mode needs Sync.
bool OsDurableFiles::SyncData(int fd) { return fdatasync(fd) == 0; }

bool OsDurableFiles::Sync(int fd) { return fsync(fd) == 0; }

bool OsDurableFiles::SyncDirectoryOf(const std::string& path) {
  // fsync on the directory makes a name created, renamed or removed in it durable.
  int fd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  return synced;
}

bool OsDurableFiles::Status(int fd, struct stat& info) { return fstat(fd, &info) == 0; }

bool OsDurableFiles::StatusOf(const std::string& path, struct stat& info) {
  return stat(path.c_str(), &info) == 0;
}

bool OsDurableFiles::Lock(int fd, int operation) {
  // flock blocks unless operation holds LOCK_NB; only EINTR is retried.
  while (flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool OsDurableFiles::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool OsDurableFiles::Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

bool ReadWhole(DurableFiles& files, int fd, uint64_t limit, std::string& bytes) {
  struct stat info;
  if (!files.Status(fd, info)) return false;
  // An oversized file is refused before any memory is allocated for it.
  if (static_cast<uint64_t>(info.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  // One byte more than the length shows a file that grew meanwhile.
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  int64_t got = files.ReadAt(fd, bytes.data(), bytes.size(), 0);
  if (got < 0) return false;
  // For example, with a limit of 100 and a length of 100, 101 bytes are asked for. A 101st byte
  // written meanwhile fails here with EFBIG.
  if (static_cast<uint64_t>(got) > limit) {
    errno = EFBIG;
    return false;
  }
  // Shrinks to what was read, so a file that shrank meanwhile gives its shorter bytes.
  bytes.resize(static_cast<size_t>(got));
  return true;
}

}  // namespace platform::posix
