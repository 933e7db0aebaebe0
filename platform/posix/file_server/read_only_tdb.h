#pragma once

#include <fcntl.h>
#include <tdb.h>

#include <memory>
#include <optional>
#include <string>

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
  // and traverse the same, so it need not be taken.
  bool StillHeld(const std::string& path) const;

 private:
  void Unmap();

  UniqueFd source_;  // the file of the last copy
  UniqueFd memory_;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
};

// Whether one of those databases still holds the bytes it held when last
// noted: what was learned from it then still holds. A traversal of an
// unmapped tdb reads each hash chain on its own; this is one read.
class TdbBytesWatch {
 public:
  // Reads the file; true when it is the one noted and its bytes are the same.
  bool Unchanged(const std::string& path);
  // Notes the bytes that Unchanged read, when the file holds them still (no
  // change came during what was learned in between).
  void NoteIfStill(const std::string& path);
  void Forget() { noted_.reset(); }

 private:
  std::optional<size_t> Read(const std::string& path);

  std::string path_;
  std::optional<size_t> noted_;  // the hash of the bytes noted
  std::optional<size_t> read_;   // that of the bytes Unchanged read
  std::string bytes_;            // kept to spare an allocation per reading
};

}  // namespace platform::posix
