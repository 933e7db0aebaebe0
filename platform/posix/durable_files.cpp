/*
 * Provides blocking whole-buffer I/O and directory syncing for durable file updates. Partial
 * transfers and EINTR are retried until done or a real error.
 */
#include "durable_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

// Appends until end of file; on error `bytes` keeps whatever was appended before it.
bool ReadAll(int fd, std::string& bytes) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    bytes.append(chunk, static_cast<size_t>(got));
  }
}

void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "dir/file" gives "dir", "/file" gives "/", and "file" gives ".".
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is silently skipped.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace platform::posix
