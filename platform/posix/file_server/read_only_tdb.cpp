#include "file_server/read_only_tdb.h"

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string_view>

#include "io/trusted_path.h"
#include "io/unique_fd.h"

namespace platform::posix {

namespace {

// Larger databases are traversed every time: hashing them would cost about as much.
constexpr uint64_t kWatchedBytesLimit = 256 * 1024;
// Larger ones are read in place rather than held in memory whole.
constexpr uint64_t kCopiedBytesLimit = 64 * 1024 * 1024;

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

TdbOpenStatus OpenReadOnlyTdbCopy(const std::string& path, TdbHandle* tdb, std::string* why) {
  tdb->reset();
  UniqueFd file;
  off_t size = 0;
  if (TdbOpenStatus status = OpenChecked(path, &file, &size, why); status != TdbOpenStatus::kOk) {
    return status;
  }
  if (static_cast<uint64_t>(size) > kCopiedBytesLimit) return OpenThrough(file, TDB_NOMMAP, tdb);
  UniqueFd copy(memfd_create("quorvel-tdb-copy", MFD_CLOEXEC));
  if (!copy.valid()) return TdbOpenStatus::kUnreadable;
  // A file that shrinks meanwhile copies short; tdb checks every offset
  // against the copy's size.
  off_t offset = 0;
  while (offset < size) {
    ssize_t sent = sendfile(copy.get(), file.get(), &offset, static_cast<size_t>(size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return TdbOpenStatus::kUnreadable;
    if (sent == 0) break;
  }
  return OpenThrough(copy, 0, tdb);
}

std::optional<size_t> TdbBytesWatch::Read(const std::string& path) {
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
