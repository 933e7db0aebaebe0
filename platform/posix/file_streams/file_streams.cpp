#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

class PosixFileStreams final : public FileStreams {
 public:
  std::unique_ptr<FileStream> Open(std::string_view path, OpenMode mode) override {
    const bool replace = mode == OpenMode::kReplace;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_APPEND);
    posix::UniqueFd file(open(std::string(path).c_str(), flags, kFileMode));
    if (!file.valid()) return nullptr;
    std::FILE* stream = fdopen(file.get(), replace ? "w" : "a");
    if (!stream) return nullptr;
    file.release();
    return std::make_unique<StdioFileStream>(stream);
  }

  bool Exists(std::string_view path) override { return PathExists(std::string(path).c_str()); }

  std::optional<FileFacts> Query(std::string_view path) override {
    struct stat info;
    if (stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
    return FileFacts{static_cast<uint64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec)};
  }

  Result<FileFacts> QueryReadable(std::string_view path) override {
    posix::UniqueFd file(open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!file.valid() || fstat(file.get(), &info) != 0) {
      if (errno == ENOENT) return {Failure::kMissing, "no such file"};
      return {Failure::kSystem, std::strerror(errno)};
    }
    if (S_ISDIR(info.st_mode)) return {Failure::kUnusable, "a directory"};
    return FileFacts{static_cast<uint64_t>(info.st_size),
                     static_cast<int64_t>(info.st_mtim.tv_sec)};
  }

  // Lexical, like _fullpath: the file need not exist.
  std::optional<std::string> FullPath(std::string_view path) override {
    std::string full;
    if (!path.starts_with('/')) {
      char directory[PATH_MAX];
      if (!getcwd(directory, sizeof directory)) return std::nullopt;
      full = directory;
      full += '/';
    }
    full += path;
    return full;
  }

  bool ReplaceAtomically(std::string_view path, std::string_view bytes) override {
    const std::string target(path);
    const std::string temporary = target + ".tmp";
    // Whatever another user left under the name goes; the new file is made
    // afresh and a link is never followed.
    unlink(temporary.c_str());
    posix::UniqueFd file(open(
        temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPublishedMode));
    if (!file.valid()) return false;
    bool written = posix::WriteFullAt(file.get(), bytes, 0);
    written = close(file.release()) == 0 && written;
    if (written && rename(temporary.c_str(), target.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
  }
};

}  // namespace

std::unique_ptr<FileStreams> CreateSystemFileStreams() {
  return std::make_unique<PosixFileStreams>();
}

}  // namespace platform
