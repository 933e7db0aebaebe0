#include "ini_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::posix {
namespace {

// Enough for the agent's files and its settings; a bound keeps stray paths
// from growing the process.
constexpr size_t kMaxCachedFiles = 16;

const std::shared_ptr<const IniDocument>& EmptyDocument() {
  static const std::shared_ptr<const IniDocument> empty = std::make_shared<IniDocument>();
  return empty;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool ReadAll(int fd, std::string& text) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool IniFileCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

std::shared_ptr<const IniDocument> IniFileCache::Load(const std::string& path) {
  auto identityOf = [](const struct stat& info) {
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  };
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return (errno == ENOENT || errno == ENOTDIR) ? EmptyDocument() : nullptr;
  if (!S_ISREG(info.st_mode)) return nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(path);
    if (found != entries_.end() && found->second.identity == identityOf(info))
      return found->second.document;
  }

  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? EmptyDocument() : nullptr;
  std::string text;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAll(fd, text);
  close(fd);
  if (!ok) return nullptr;

  auto document = std::make_shared<const IniDocument>(ParseIni(std::move(text)));
  std::lock_guard lock(mutex_);
  ++parseCount_;
  Remember(path, identityOf(info), document);
  return document;
}

std::shared_ptr<const IniDocument> IniFileCache::LoadOrEmpty(const std::string& path) {
  std::shared_ptr<const IniDocument> document = Load(path);
  return document ? document : EmptyDocument();
}

bool IniFileCache::Store(const std::string& path, std::string text) {
  std::string directory = DirectoryOf(path);
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;

  struct stat existing;
  mode_t mode = 0644;
  if (stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk before we call the write done.
  int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    fsync(directoryFd);
    close(directoryFd);
  }

  struct stat written;
  if (stat(path.c_str(), &written) != 0) return true;
  Identity identity{written.st_dev, written.st_ino, written.st_size, written.st_mtim,
                    written.st_ctim};
  auto document = std::make_shared<const IniDocument>(ParseIni(std::move(text)));
  std::lock_guard lock(mutex_);
  Remember(path, identity, std::move(document));
  return true;
}

void IniFileCache::Remember(const std::string& path, const Identity& identity,
                            std::shared_ptr<const IniDocument> document) {
  if (entries_.size() >= kMaxCachedFiles && !entries_.contains(path)) entries_.clear();
  entries_[path] = Entry{identity, std::move(document)};
}

}  // namespace platform::posix
