#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "io/full_io.h"
#include "io/unique_fd.h"
#include "platform/program_files.h"
#include "stdio_file_streams.h"

namespace platform {
namespace {

// The log's files: private to root and its group whatever the umask, and
// never through a link that someone planted under their names.
constexpr mode_t kFileMode = 0640;
// A replaced file is for an exporter that runs as its own user.
constexpr mode_t kPublishedMode = 0644;

class PosixFileStreams final : public StdioFileStreams {
 public:
  Stream Open(const char* path, const char* mode) override {
    int flags = O_NOFOLLOW | O_CLOEXEC;
    const bool both = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
      case 'r':
        flags |= both ? O_RDWR : O_RDONLY;
        break;
      case 'w':
        flags |= (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
      case 'a':
        flags |= (both ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
      default:
        return nullptr;
    }
    posix::UniqueFd file(open(path, flags, kFileMode));
    if (!file.valid()) return nullptr;
    std::FILE* stream = fdopen(file.get(), mode);
    if (stream) file.release();
    return stream;
  }

  bool Exists(const char* path) override { return PathExists(path); }

  bool Query(const char* path, uint64_t* size, int64_t* modified) override {
    struct stat info;
    if (stat(path, &info) != 0) return false;
    *size = static_cast<uint64_t>(info.st_size);
    *modified = static_cast<int64_t>(info.st_mtim.tv_sec);
    return true;
  }

  // Lexical, like _fullpath: the file need not exist.
  bool FullPath(const char* path, char* out, size_t size) override {
    std::string full;
    if (path[0] != '/') {
      char directory[PATH_MAX];
      if (!getcwd(directory, sizeof directory)) return false;
      full = directory;
      full += '/';
    }
    full += path;
    if (full.size() + 1 > size) return false;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return true;
  }

  bool ReplaceAtomically(const char* path, const char* bytes, size_t length) override {
    std::string temporary = std::string(path) + ".tmp";
    // Whatever another user left under the name goes; the new file is made
    // afresh and a link is never followed.
    unlink(temporary.c_str());
    posix::UniqueFd file(open(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPublishedMode));
    if (!file.valid()) return false;
    bool written = posix::WriteFullAt(file.get(), {bytes, length}, 0);
    written = close(file.release()) == 0 && written;
    if (written && rename(temporary.c_str(), path) == 0) return true;
    unlink(temporary.c_str());
    return false;
  }
};

}  // namespace

std::unique_ptr<FileStreams> CreateSystemFileStreams() {
  return std::make_unique<PosixFileStreams>();
}

}  // namespace platform
