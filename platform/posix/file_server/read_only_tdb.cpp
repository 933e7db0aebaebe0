#include "file_server/read_only_tdb.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "io/trusted_path.h"
#include "io/unique_fd.h"

namespace platform::posix {

namespace {

// Larger ones are read in place rather than held in memory whole, and not watched.
constexpr uint64_t kCopiedBytesLimit = 64 * 1024 * 1024;
constexpr size_t kPieceBytes = 64 * 1024;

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

// Reads count bytes from offset on, fewer only at the end of the file; the
// count read, or nothing on an error.
std::optional<size_t> ReadUpTo(int fd, char* into, size_t count, uint64_t offset) {
  size_t got = 0;
  while (got < count) {
    ssize_t read = pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return std::nullopt;
    if (read == 0) break;
    got += static_cast<size_t>(read);
  }
  return got;
}

// Reads the file from its start in whole pieces (the last may be shorter),
// handing each to visit(bytes, count, offset); so no second copy's worth of
// memory is needed. size: the bytes read. False on a read error, past the
// bound, or when visit returns false.
template <typename Visit>
bool ForEachPiece(int fd, Visit visit, uint64_t* size) {
  auto piece = std::make_unique_for_overwrite<char[]>(kPieceBytes);
  *size = 0;
  for (;;) {
    std::optional<size_t> read = ReadUpTo(fd, piece.get(), kPieceBytes, *size);
    if (!read) return false;
    size_t got = *read;
    if (got == 0) return true;
    if (*size + got > kCopiedBytesLimit || !visit(piece.get(), got, *size)) return false;
    *size += got;
    if (got < kPieceBytes) return true;
  }
}

size_t PieceHash(const char* bytes, size_t count) {
  return std::hash<std::string_view>{}(std::string_view(bytes, count));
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
  std::optional<size_t> read = ReadUpTo(file.get(), static_cast<char*>(mapping_), mapped_, 0);
  if (!read) return TdbOpenStatus::kUnreadable;
  size_t got = *read;
  if (got < mapped_) {
    Unmap();
    if (ftruncate(memory_.get(), static_cast<off_t>(got)) != 0) return TdbOpenStatus::kUnreadable;
  }
  source_ = std::move(file);
  return OpenThrough(memory_, 0, tdb);
}

bool TdbCopies::StillHeld(const std::string& path, FileFingerprint* fingerprint) const {
  if (!source_.valid() || !mapping_) return false;
  struct stat named {};
  struct stat held {};
  if (stat(path.c_str(), &named) != 0 || fstat(source_.get(), &held) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return false;
  const auto* copy = static_cast<const char*>(mapping_);
  FileFingerprint read;
  bool same = ForEachPiece(
      source_.get(),
      [&](const char* piece, size_t count, uint64_t at) {
        if (count > mapped_ - at || std::memcmp(piece, copy + at, count) != 0) return false;
        if (fingerprint) read.pieces.push_back(PieceHash(piece, count));
        return true;
      },
      &read.size);
  if (!same || read.size != mapped_) return false;
  if (fingerprint) *fingerprint = std::move(read);
  return true;
}

std::optional<FileFingerprint> FingerprintOf(const std::string& path) {
  UniqueFd file;
  off_t size = 0;
  if (OpenChecked(path, &file, &size, nullptr) != TdbOpenStatus::kOk) return std::nullopt;
  FileFingerprint fingerprint;
  bool read = ForEachPiece(
      file.get(),
      [&](const char* piece, size_t count, uint64_t) {
        fingerprint.pieces.push_back(PieceHash(piece, count));
        return true;
      },
      &fingerprint.size);
  if (!read) return std::nullopt;
  return fingerprint;
}

bool TdbBytesWatch::Unchanged(const std::string& path) {
  if (path != path_) noted_.reset();
  if (!noted_) return false;
  // Another length is a change seen without opening the file.
  struct stat named {};
  if (stat(path.c_str(), &named) != 0 || static_cast<uint64_t>(named.st_size) != noted_->size)
    return false;
  UniqueFd file;
  off_t size = 0;
  if (OpenChecked(path, &file, &size, nullptr) != TdbOpenStatus::kOk) return false;
  const std::vector<size_t>& pieces = noted_->pieces;
  size_t index = 0;
  uint64_t read = 0;
  return ForEachPiece(
             file.get(),
             [&](const char* piece, size_t count, uint64_t) {
               return index < pieces.size() && PieceHash(piece, count) == pieces[index++];
             },
             &read) &&
         index == pieces.size() && read == noted_->size;
}

void TdbBytesWatch::Note(const std::string& path, FileFingerprint fingerprint) {
  path_ = path;
  noted_ = std::move(fingerprint);
}

}  // namespace platform::posix
