#include "scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

void ScratchFile::Replace(std::string_view bytes) {
  std::string fresh = path_ + ".new";
  // Only the owner may write it, whatever the umask: readers trust no other.
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("open");
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) Fail("write");
    done += static_cast<size_t>(wrote);
  }
  close(fd);
  if (rename(fresh.c_str(), path_.c_str()) != 0) Fail("rename");
}
