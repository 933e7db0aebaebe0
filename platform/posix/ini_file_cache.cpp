#include "ini_file_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "durable_files.h"
#include "ini_journal.h"

namespace platform::posix {
namespace {

// Enough for the agent's files and its settings; a bound keeps stray paths
// from growing the process.
constexpr size_t kMaxCachedFiles = 16;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Lock(int fd, int operation) {
  while (flock(fd, operation) != 0)
    if (errno != EINTR) return false;
  return true;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Held from a write's first look at the file to its last byte. The kept copy
// reads through a duplicate of the descriptor, which shares the lock, so the
// lock is let go explicitly rather than by closing.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(int fd) : fd_(Lock(fd, LOCK_EX) ? fd : -1) {}
  ~ExclusiveLock() {
    if (fd_ >= 0) flock(fd_, LOCK_UN);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Completes or drops a journal a crashed writer left, under the writers'
// lock; a reader that may not write the file leaves that to a writer.
void RecoverForReading(const std::string& path) {
  if (access(JournalPath(path).c_str(), F_OK) != 0) return;
  Descriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() >= 0 && Lock(fd.get(), LOCK_EX)) RecoverJournal(path, fd.get());
}

}  // namespace

bool IniFileCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

IniFileCache::Entry* IniFileCache::Current(const std::string& path, int fd) {
  auto identityOf = [](const struct stat& info) {
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  };
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  if (fd >= 0) {
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
      return nullptr;
  }
  auto found = entries_.find(path);
  if (found != entries_.end() && found->second.identity == identityOf(info)) return &found->second;

  if (fd < 0) RecoverForReading(path);
  Descriptor reading(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0)
                             : open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A reader waits out a writer of another process part-way through.
  if (reading.get() < 0 || (fd < 0 && !Lock(reading.get(), LOCK_SH))) return nullptr;
  if (fstat(reading.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  int readFd = reading.release();
  std::optional<IniDocument> document = IniDocument::ReadFile(readFd);
  if (!document) return nullptr;
  if (fd < 0) Lock(readFd, LOCK_UN);
  ++parseCount_;
  Remember(path, identityOf(info), std::move(*document));
  return &entries_[path];
}

void IniFileCache::Read(const std::string& path,
                        const std::function<void(const IniDocument&)>& read) {
  static const IniDocument empty;
  std::lock_guard lock(mutex_);
  Entry* entry = Current(path, -1);
  read(entry ? entry->document : empty);
}

bool IniFileCache::Write(const std::string& path, std::string_view section, std::string_view key,
                         std::optional<std::string_view> value) {
  std::lock_guard lock(mutex_);
  Descriptor fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    return !value || Create(path, section, key, *value);
  }
  // Writers of other processes wait here, and so do their recoveries.
  ExclusiveLock locked(fd.get());
  if (!locked.held() || !RecoverJournal(path, fd.get())) return false;
  Entry* entry = Current(path, fd.get());
  if (!entry) return false;
  IniDocument& document = entry->document;
  std::optional<IniSplice> splice = document.Edit(section, key, value);
  if (!splice) return true;

  // The bytes before the record stay; those after it move when its length changes.
  IniTail tail{.offset = splice->offset,
               .bytes = splice->inserted,
               .newSize = document.size() + splice->inserted.size() - splice->removed};
  if (splice->inserted.size() != splice->removed) {
    std::string rest;
    if (!document.ReadBytes(splice->offset + splice->removed, document.size(), rest)) return false;
    tail.bytes += rest;
  }
  if (!WriteJournal(path, entry->identity.inode, tail)) return false;
  if (!ApplyTail(fd.get(), tail)) {
    // The journal stays, so the next open completes the write.
    entries_.erase(path);
    return false;
  }
  ClearJournal(path);

  if (!document.Apply(*splice)) {
    std::optional<IniDocument> parsed = IniDocument::ReadFile(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!parsed) {
      entries_.erase(path);
      return true;
    }
    ++parseCount_;
    document = std::move(*parsed);
  }
  struct stat written;
  if (fstat(fd.get(), &written) != 0) {
    entries_.erase(path);
    return true;
  }
  entry->identity =
      Identity{written.st_dev, written.st_ino, written.st_size, written.st_mtim, written.st_ctim};
  return true;
}

bool IniFileCache::Create(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view value) {
  std::string text = IniDocument().Edit(section, key, value)->inserted;
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk before we call the write done.
  SyncDirectoryOf(path);

  Descriptor reading(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat written;
  if (reading.get() < 0 || fstat(reading.get(), &written) != 0) return true;
  Identity identity{written.st_dev, written.st_ino, written.st_size, written.st_mtim,
                    written.st_ctim};
  Remember(path, identity, IniDocument(std::move(text), reading.release()));
  return true;
}

void IniFileCache::Remember(const std::string& path, const Identity& identity,
                            IniDocument document) {
  if (entries_.size() >= kMaxCachedFiles && !entries_.contains(path)) entries_.clear();
  entries_.insert_or_assign(path, Entry{identity, std::move(document)});
}

}  // namespace platform::posix
