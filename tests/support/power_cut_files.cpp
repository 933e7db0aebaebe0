/*
 * Wraps OsDurableFiles and keeps what a crash would leave. durable_ holds a file's bytes as of its
 * last sync, or empty for files made since the start. written_ holds the 512-byte sectors written
 * since that sync, and durableNames_ the directory listing at the last directory sync. Every file
 * or directory sync counts toward cutAt. At that sync, Cut builds image_, the bytes each durably
 * named file holds after the crash, and every later call fails with EIO. Reboot then rewrites the
 * directory from image_.
 */
#include "power_cut_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "support/temp_directory.h"

namespace {

constexpr size_t kSector = 512;

// What the descriptor's file holds now, also when it is open for writing only.
std::string BytesOf(int fd) { return ReadFileBytes("/proc/self/fd/" + std::to_string(fd)); }

ino_t InodeOf(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

}  // namespace

PowerCutFiles::PowerCutFiles(std::string directory, int cutAt, Tear tear, uint32_t seed)
    : directory_(std::move(directory)), cutAt_(cutAt), tear_(tear), random_(seed) {
  // The starting listing counts as synced, so a file created later is lost at a cut unless a
  // directory sync came after it.
  durableNames_ = Names();
}

std::map<std::string, ino_t> PowerCutFiles::Names() const {
  std::map<std::string, ino_t> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0) names[entry.path().filename()] = info.st_ino;
  }
  return names;
}

bool PowerCutFiles::Dead() {
  // errno is set on every check after the cut, so each failing call reports an I/O error.
  if (cut_) errno = EIO;
  return cut_;
}

bool PowerCutFiles::CutsAt() {
  if (Dead()) return true;
  // Counts file and directory syncs alike, starting at 1. For example, cutAt 3 cuts at the third
  // sync. After the cut, Dead answers first, so the count stops.
  if (++syncs_ != cutAt_) return false;
  Cut();
  errno = EIO;
  return true;
}

void PowerCutFiles::KeepDurableOf(int fd) {
  ino_t inode = InodeOf(fd);
  // Snapshots a file that existed at the start before its first change. Later writes leave the
  // entry alone, since it already holds the last durable bytes.
  if (!durable_.contains(inode)) durable_[inode] = BytesOf(fd);
}

std::string PowerCutFiles::Torn(const std::string& old, const std::string& current,
                                const std::set<uint64_t>& written) {
  if (tear_ == Tear::kOld) return old;
  if (tear_ == Tear::kNew) return current;
  // For kMixed, a coin flip picks the old or the new length, and then each sector is chosen on its
  // own.
  size_t size = random_() % 2 ? old.size() : current.size();
  std::string torn(size, '\0');
  auto at = [](const std::string& bytes, size_t i) { return i < bytes.size() ? bytes[i] : '\0'; };
  for (size_t sector = 0; sector < size; sector += kSector) {
    size_t end = std::min(size, sector + kSector);
    // Sectors not written keep their bytes; a length grown shows zeros.
    unsigned choice = written.contains(sector / kSector) ? random_() % 4 : 0;
    for (size_t i = sector; i < end; ++i) {
      // A byte is drawn for every position whether it is used or not.
      char garbage = static_cast<char>(random_());
      torn[i] = choice == 0   ? at(old, i)
                : choice == 1 ? at(current, i)
                : choice == 2 ? '\0'
                              : garbage;
    }
  }
  return torn;
}

void PowerCutFiles::Cut() {
  cut_ = true;
  std::map<std::string, ino_t> now = Names();
  // Only names in the last synced listing reach image_. Files created or renamed in since that
  // sync have no entry there.
  for (const auto& [name, inode] : durableNames_) {
    // The inode's bytes now, under whatever name it has.
    auto named = std::find_if(now.begin(), now.end(), [wanted = inode](const auto& entry) {
      return entry.second == wanted;
    });
    std::string durable = durable_.contains(inode) ? durable_[inode] : "";
    // The inode is no longer in the directory, so its last durable bytes are kept, or empty when
    // none were recorded.
    if (named == now.end()) {
      image_[name] = durable;
      continue;
    }
    std::string current = ReadFileBytes(directory_ + "/" + named->first);
    // Without a durable_ entry the file was never written or truncated, so its current bytes are
    // what the disk holds.
    image_[name] = durable_.contains(inode) ? Torn(durable, current, written_[inode]) : current;
  }
}

void PowerCutFiles::Reboot() {
  std::map<std::string, ino_t> now = Names();
  for (const auto& [name, inode] : now) {
    auto kept = durableNames_.find(name);
    // Bytes go back into the same inode, which a journal names.
    if (kept == durableNames_.end() || kept->second != inode)
      std::filesystem::remove(directory_ + "/" + name);
  }
  for (const auto& [name, bytes] : image_) WriteFileBytes(directory_ + "/" + name, bytes);
}

int PowerCutFiles::Open(const std::string& path, int flags) {
  if (Dead()) return -1;
  struct stat info;
  // Checked before opening, to tell whether this open creates the file.
  bool existed = stat(path.c_str(), &info) == 0;
  int fd = os_.Open(path, flags);
  // A file made now holds nothing durable until synced.
  if (fd >= 0 && !existed) durable_[InodeOf(fd)] = "";
  return fd;
}

int PowerCutFiles::MakeTemporary(std::string& pathTemplate) {
  if (Dead()) return -1;
  int fd = os_.MakeTemporary(pathTemplate);
  // A temporary file is always new, so nothing of it is durable yet.
  if (fd >= 0) durable_[InodeOf(fd)] = "";
  return fd;
}

int PowerCutFiles::Duplicate(int fd) { return Dead() ? -1 : os_.Duplicate(fd); }

void PowerCutFiles::Close(int fd) { os_.Close(fd); }

int64_t PowerCutFiles::ReadAt(int fd, char* data, uint64_t size, uint64_t offset) {
  return Dead() ? -1 : os_.ReadAt(fd, data, size, offset);
}

bool PowerCutFiles::WriteAt(int fd, std::string_view bytes, uint64_t offset) {
  if (Dead()) return false;
  KeepDurableOf(fd);
  std::set<uint64_t>& sectors = written_[InodeOf(fd)];
  // Marks every sector the range touches. For example, 100 bytes at offset 1000 cover bytes
  // 1000–1099, so sectors 1 and 2 are marked.
  for (uint64_t at = offset / kSector * kSector; at < offset + bytes.size(); at += kSector)
    sectors.insert(at / kSector);
  return os_.WriteAt(fd, bytes, offset);
}

bool PowerCutFiles::Truncate(int fd, uint64_t size) {
  if (Dead()) return false;
  KeepDurableOf(fd);
  return os_.Truncate(fd, size);
}

bool PowerCutFiles::SetMode(int fd, mode_t mode) { return !Dead() && os_.SetMode(fd, mode); }

bool PowerCutFiles::SyncData(int fd) {
  if (CutsAt()) return false;
  // The sync makes the file's current bytes durable and clears its written sectors before the real
  // sync runs. Sync takes the same path.
  durable_[InodeOf(fd)] = BytesOf(fd);
  written_.erase(InodeOf(fd));
  return os_.SyncData(fd);
}

bool PowerCutFiles::Sync(int fd) { return SyncData(fd); }

bool PowerCutFiles::SyncDirectoryOf(const std::string& path) {
  if (CutsAt()) return false;
  // A directory sync snapshots the whole directory's names, not only the entry for path.
  durableNames_ = Names();
  return os_.SyncDirectoryOf(path);
}

bool PowerCutFiles::Status(int fd, struct stat& info) { return !Dead() && os_.Status(fd, info); }

bool PowerCutFiles::StatusOf(const std::string& path, struct stat& info) {
  return !Dead() && os_.StatusOf(path, info);
}

// Letting go of a lock reaches no disk, and a dead process holds none.
bool PowerCutFiles::Lock(int fd, int operation) {
  if (operation == LOCK_UN) return os_.Lock(fd, operation);
  return !Dead() && os_.Lock(fd, operation);
}

bool PowerCutFiles::Rename(const std::string& from, const std::string& to) {
  return !Dead() && os_.Rename(from, to);
}

bool PowerCutFiles::Remove(const std::string& path) { return !Dead() && os_.Remove(path); }
