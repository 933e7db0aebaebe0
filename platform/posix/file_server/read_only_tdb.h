#pragma once

#include <fcntl.h>
#include <tdb.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/unique_fd.h"

namespace platform::posix {

struct TdbCloser {
  void operator()(tdb_context* tdb) const { tdb_close(tdb); }
};
using TdbHandle = std::unique_ptr<tdb_context, TdbCloser>;

enum class TdbOpenStatus {
  kOk,
  kNoFile,
  kUnreadable,  // not a file we trust, or not a tdb
};

// Opens one of Samba's databases read-only and unmapped: smbd may wipe or
// truncate it at any time, and a mapping kept across that ends the reader with
// SIGBUS. Read-only opens take no locks, so a reader never waits for smbd.
// The file is checked by the trust rule (trusted_path.h) through a descriptor
// of our own, so that what tdb opens (through /proc) is the very file checked:
// a FIFO or a file another user wrote or could swap must not block or mislead
// a root service. why, when given: the rule's reason for a refused file.
TdbOpenStatus OpenReadOnlyTdb(const std::string& path, TdbHandle* tdb, std::string* why = nullptr);

// A file's bytes told apart without keeping them: its length and a hash of
// each 64-KiB piece.
struct FileFingerprint {
  uint64_t size = 0;
  std::vector<size_t> pieces;
  bool operator==(const FileFingerprint&) const = default;
};

// Hands every live record to visit, chain by chain: in a mapped database each
// record is handed where it lies rather than copied into an allocation of its
// own, as tdb_traverse_read does. The number of records, or -1 when a chain
// could not be walked (a copy taken mid-change, say).
int TraverseChains(tdb_context* tdb, tdb_traverse_func visit, void* state);

// Copies of one of those databases, each taken with one read into memory of
// its own and opened mapped: a traversal then makes no call per record, so it
// is quick and a copy is less often caught mid-change than a traversal in
// place; no wipe of the file reaches the mapping. Holds memory of the file's
// size while it lives, so a reader keeps it for one reading only. Files
// above 64 MiB are opened in place.
class TdbCopies {
 public:
  TdbCopies() = default;
  ~TdbCopies();
  TdbCopies(const TdbCopies&) = delete;
  TdbCopies& operator=(const TdbCopies&) = delete;

  // The file as it is now, checked as OpenReadOnlyTdb checks it. Close the
  // copy before taking the next: both are the same memory.
  TdbOpenStatus Take(const std::string& path, TdbHandle* tdb, std::string* why = nullptr);

  // Whether the path still names the file of the last copy and that file holds
  // exactly the copy's bytes, read again: a second copy would then be the same
  // and traverse the same, so it need not be taken. fingerprint, when given:
  // filled with those bytes' when they are held.
  bool StillHeld(const std::string& path, FileFingerprint* fingerprint = nullptr) const;

 private:
  void Unmap();

  UniqueFd source_;  // the file of the last copy
  UniqueFd memory_;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
};

// The fingerprint of one of those databases, checked as OpenReadOnlyTdb checks
// it; nothing when it cannot be read or is larger than a copy may be.
std::optional<FileFingerprint> FingerprintOf(const std::string& path);

// Whether one of those databases still holds the bytes it held when noted:
// what was learned from them then still holds. One read of the file, which
// stops at the first piece that differs, is cheaper than a traversal.
class TdbBytesWatch {
 public:
  // False, without a read, while nothing is noted for the path; asked of
  // another path, forgets what was noted.
  bool Unchanged(const std::string& path);
  // fingerprint: of the bytes that what was learned came from.
  void Note(const std::string& path, FileFingerprint fingerprint);
  void Forget() { noted_.reset(); }

 private:
  std::string path_;
  std::optional<FileFingerprint> noted_;
};

}  // namespace platform::posix
