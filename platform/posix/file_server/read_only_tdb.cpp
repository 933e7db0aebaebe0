#include "file_server/read_only_tdb.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "io/trusted_path.h"
#include "io/unique_fd.h"

namespace platform::posix {

namespace {

// Larger databases are traversed every time: hashing them would cost about as much.
constexpr uint64_t kWatchedBytesLimit = 256 * 1024;
// Larger ones are read in place rather than held in memory whole.
constexpr uint64_t kCopiedBytesLimit = 64 * 1024 * 1024;
constexpr size_t kComparedPieceBytes = 64 * 1024;

// The file, once it keeps the trust rule, and its size. Opening does not
// block: a FIFO put in its place is refused, not waited on.
TdbOpenStatus OpenChecked(const std::string& path, UniqueFd* file, off_t* size, std::string* why) {
  if (why) why->clear();
  std::string reason;
  *file = OpenTrusted(path, reason);
  if (!file->valid()) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) return TdbOpenStatus::kNoFile;
    if (why) *why = reason;
    return TdbOpenStatus::kUnreadable;
  }
  struct stat info {};
  if (fstat(file->get(), &info) != 0) {
    if (why) *why = path + ": " + std::strerror(errno);
    return TdbOpenStatus::kUnreadable;
  }
  *size = info.st_size;
  return TdbOpenStatus::kOk;
}

TdbOpenStatus OpenThrough(const UniqueFd& file, int tdbFlags, TdbHandle* tdb) {
  std::string through = "/proc/self/fd/" + std::to_string(file.get());
  tdb->reset(tdb_open(through.c_str(), 0, tdbFlags, O_RDONLY, 0));
  return *tdb ? TdbOpenStatus::kOk : TdbOpenStatus::kUnreadable;
}

}  // namespace

TdbOpenStatus OpenReadOnlyTdb(const std::string& path, TdbHandle* tdb, std::string* why) {
  tdb->reset();
  UniqueFd file;
  off_t size = 0;
  if (TdbOpenStatus status = OpenChecked(path, &file, &size, why); status != TdbOpenStatus::kOk) {
    return status;
  }
  return OpenThrough(file, TDB_NOMMAP, tdb);
}

int TraverseChains(tdb_context* tdb, tdb_traverse_func visit, void* state) {
  int records = 0;
  for (int chain = 0, chains = tdb_hash_size(tdb); chain < chains; ++chain) {
    int counted = tdb_traverse_chain(tdb, static_cast<unsigned>(chain), visit, state);
    if (counted < 0) return -1;
    records += counted;
  }
  return records;
}

TdbCopies::~TdbCopies() { Unmap(); }

void TdbCopies::Unmap() {
  if (mapping_) munmap(mapping_, mapped_);
  mapping_ = nullptr;
  mapped_ = 0;
}

TdbOpenStatus TdbCopies::Take(const std::string& path, TdbHandle* tdb, std::string* why) {
  tdb->reset();
  source_.reset();
  UniqueFd file;
  off_t size = 0;
  if (TdbOpenStatus status = OpenChecked(path, &file, &size, why); status != TdbOpenStatus::kOk) {
    return status;
  }
  if (size <= 0 || static_cast<uint64_t>(size) > kCopiedBytesLimit)
    return OpenThrough(file, TDB_NOMMAP, tdb);
  if (!memory_.valid()) memory_.reset(memfd_create("quorvel-tdb-copy", MFD_CLOEXEC));
  if (!memory_.valid()) return TdbOpenStatus::kUnreadable;
  if (static_cast<size_t>(size) != mapped_) {
    Unmap();
    if (ftruncate(memory_.get(), size) != 0) return TdbOpenStatus::kUnreadable;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory_.get(), 0);
    if (mapping == MAP_FAILED) return TdbOpenStatus::kUnreadable;
    mapping_ = mapping;
    mapped_ = static_cast<size_t>(size);
  }
  // One read, not one per record. A file that shrinks meanwhile reads short:
  // the copy ends there, and tdb checks every offset against its size.
  size_t got = 0;
  while (got < mapped_) {
    ssize_t read = pread(file.get(), static_cast<char*>(mapping_) + got, mapped_ - got, got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return TdbOpenStatus::kUnreadable;
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  if (got < mapped_) {
    Unmap();
    if (ftruncate(memory_.get(), static_cast<off_t>(got)) != 0) return TdbOpenStatus::kUnreadable;
  }
  source_ = std::move(file);
  return OpenThrough(memory_, 0, tdb);
}

bool TdbCopies::StillHeld(const std::string& path) const {
  if (!source_.valid() || !mapping_) return false;
  struct stat named {};
  struct stat held {};
  if (stat(path.c_str(), &named) != 0 || fstat(source_.get(), &held) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return false;
  // In pieces, so that no second copy's worth of memory is needed.
  std::vector<char> piece(kComparedPieceBytes);
  size_t at = 0;
  for (;;) {
    ssize_t read = pread(source_.get(), piece.data(), piece.size(), static_cast<off_t>(at));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) return at == mapped_;
    auto count = static_cast<size_t>(read);
    if (count > mapped_ - at ||
        std::memcmp(piece.data(), static_cast<const char*>(mapping_) + at, count) != 0)
      return false;
    at += count;
  }
}

std::optional<size_t> TdbBytesWatch::Read(const std::string& path) {
  // One that is too large is passed over without opening it through the
  // rule's checks; one that grew past the bound after this look still is.
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && static_cast<uint64_t>(named.st_size) > kWatchedBytesLimit)
    return std::nullopt;
  UniqueFd file;
  off_t size = 0;
  if (OpenChecked(path, &file, &size, nullptr) != TdbOpenStatus::kOk || size < 0 ||
      static_cast<uint64_t>(size) > kWatchedBytesLimit) {
    return std::nullopt;
  }
  bytes_.resize(static_cast<size_t>(size));
  // A file that shrinks meanwhile reads short; that is only a change seen.
  ssize_t got = pread(file.get(), bytes_.data(), bytes_.size(), 0);
  if (got < 0) return std::nullopt;
  return std::hash<std::string_view>{}(std::string_view(bytes_.data(), static_cast<size_t>(got)));
}

bool TdbBytesWatch::Unchanged(const std::string& path) {
  read_ = Read(path);
  if (!read_ || path != path_) noted_.reset();
  return read_ && read_ == noted_;
}

void TdbBytesWatch::NoteIfStill(const std::string& path) {
  noted_.reset();
  if (!read_ || Read(path) != read_) return;
  path_ = path;
  noted_ = read_;
}

}  // namespace platform::posix
