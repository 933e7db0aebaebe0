#include "profile_files/ini_file_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "profile_files/ini_journal.h"

namespace platform::posix {
namespace {

// Enough for the agent's files and its settings; a bound keeps stray paths
// from growing the process.
constexpr size_t kMaxCachedFiles = 16;

// The unit in which the system writes a file back to the disk.
constexpr uint64_t kPageBytes = 4096;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

class Descriptor {
 public:
  Descriptor(DurableFiles& files, int fd) : files_(files), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) files_.Close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  DurableFiles& files_;
  int fd_;
};

// Held from a write's first look at the file to its last byte. The kept copy
// reads through a duplicate of the descriptor, which shares the lock, so the
// lock is let go explicitly rather than by closing.
class ExclusiveLock {
 public:
  ExclusiveLock(DurableFiles& files, int fd)
      : files_(files), fd_(files.Lock(fd, LOCK_EX) ? fd : -1) {}
  ~ExclusiveLock() {
    if (fd_ >= 0) files_.Lock(fd_, LOCK_UN);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  DurableFiles& files_;
  int fd_;
};

}  // namespace

bool IniFileCache::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

// Completes or drops a journal a crashed writer left, under the writers'
// lock; a reader that may not write the file leaves that to a writer.
void IniFileCache::RecoverForReading(const std::string& path) {
  struct stat info;
  if (!files_.StatusOf(JournalPath(path), info)) return;
  Descriptor fd(files_, files_.Open(path, O_RDWR));
  if (fd.get() >= 0 && files_.Lock(fd.get(), LOCK_EX)) RecoverJournal(files_, path, fd.get());
}

IniFileCache::Entry* IniFileCache::Current(const std::string& path, int fd) {
  auto identityOf = [](const struct stat& info) {
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
  };
  struct stat info;
  if (!files_.StatusOf(path, info) || !S_ISREG(info.st_mode)) return nullptr;
  if (fd >= 0) {
    struct stat opened;
    if (!files_.Status(fd, opened) || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
      return nullptr;
  }
  auto found = entries_.find(path);
  if (found != entries_.end() && found->second.identity == identityOf(info)) return &found->second;
  // A damaged file is looked at again only once it changed.
  auto damaged = damaged_.find(path);
  if (damaged != damaged_.end() && damaged->second == identityOf(info)) return nullptr;

  if (fd < 0) RecoverForReading(path);
  Descriptor reading(files_, fd >= 0 ? files_.Duplicate(fd) : files_.Open(path, O_RDONLY));
  // A reader waits out a writer of another process part-way through.
  if (reading.get() < 0 || (fd < 0 && !files_.Lock(reading.get(), LOCK_SH))) return nullptr;
  if (!files_.Status(reading.get(), info) || !S_ISREG(info.st_mode)) return nullptr;
  int readFd = reading.release();
  bool isDamaged = false;
  std::optional<IniDocument> document = IniDocument::ReadFile(readFd, isDamaged);
  if (fd < 0 && document) files_.Lock(readFd, LOCK_UN);
  if (isDamaged) NoteDamaged(path, identityOf(info));
  if (!document) return nullptr;
  damaged_.erase(path);
  ++parseCount_;
  Remember(path, identityOf(info), std::move(*document));
  return &entries_[path];
}

void IniFileCache::NoteDamaged(const std::string& path, const Identity& identity) {
  entries_.erase(path);
  if (damaged_.size() >= kMaxCachedFiles && !damaged_.contains(path)) damaged_.clear();
  damaged_.insert_or_assign(path, identity);
  if (newlyDamaged_.size() < kMaxCachedFiles) newlyDamaged_.push_back(path);
}

std::vector<std::string> IniFileCache::TakeDamaged() {
  std::lock_guard lock(mutex_);
  return std::exchange(newlyDamaged_, {});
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
  if (!ReadsBack(section, key, value)) return false;
  std::lock_guard lock(mutex_);
  Descriptor fd(files_, files_.Open(path, O_RDWR));
  if (fd.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    return !value || Create(path, section, key, *value);
  }
  // Writers of other processes wait here, and so do their recoveries.
  ExclusiveLock locked(files_, fd.get());
  if (!locked.held() || !RecoverJournal(files_, path, fd.get())) return false;
  Entry* entry = Current(path, fd.get());
  if (!entry) return false;
  IniDocument& document = entry->document;
  std::optional<IniSplice> splice = document.Edit(section, key, value);
  if (!splice) return true;

  // The bytes before the record stay; those after it move when its length
  // changes. The tail starts and ends with a page: a power cut can tear the
  // whole of a page being written, and the journal must mend all of it.
  IniTail tail{.offset = splice->offset / kPageBytes * kPageBytes,
               .bytes = {},
               .oldSize = document.size(),
               .newSize = document.size() + splice->inserted.size() - splice->removed};
  // A file past the bound would be taken as damaged by the next read.
  if (tail.newSize > kMaxIniFileBytes) return false;
  if (!document.ReadBytes(tail.offset, splice->offset, tail.bytes)) return false;
  tail.bytes += splice->inserted;
  uint64_t after = splice->offset + splice->removed;
  uint64_t end = document.size();
  // A record of the same length moves nothing; the tail then ends with its page.
  if (splice->inserted.size() == splice->removed)
    end = std::min(end, (after + kPageBytes - 1) / kPageBytes * kPageBytes);
  std::string rest;
  if (!document.ReadBytes(after, end, rest)) return false;
  tail.bytes += rest;
  if (!WriteJournal(files_, path, fd.get(), tail)) return false;
  if (!ApplyTail(files_, fd.get(), tail)) {
    // The journal stays, so the next open completes the write.
    entries_.erase(path);
    return false;
  }
  ClearJournal(files_, path);

  if (!document.Apply(*splice)) {
    bool damaged = false;
    std::optional<IniDocument> parsed = IniDocument::ReadFile(files_.Duplicate(fd.get()), damaged);
    if (!parsed) {
      entries_.erase(path);
      return true;
    }
    ++parseCount_;
    document = std::move(*parsed);
  }
  struct stat written;
  if (!files_.Status(fd.get(), written)) {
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
  int fd = files_.MakeTemporary(temporary);
  if (fd < 0) return false;
  // Traffic history is root's and its group's, whatever the umask.
  bool ok = files_.SetMode(fd, 0640) && files_.WriteAt(fd, text, 0) && files_.Sync(fd);
  files_.Close(fd);
  if (!ok || !files_.Rename(temporary, path)) {
    files_.Remove(temporary);
    return false;
  }
  // The rename itself must reach the disk before we call the write done.
  if (!files_.SyncDirectoryOf(path)) return false;

  Descriptor reading(files_, files_.Open(path, O_RDONLY));
  struct stat written;
  if (reading.get() < 0 || !files_.Status(reading.get(), written)) return true;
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
