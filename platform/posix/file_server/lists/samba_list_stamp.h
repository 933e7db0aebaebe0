#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_server/read_only_tdb.h"

namespace platform::posix {

// What moves whenever the sessions of `smbstatus -j` may read differently:
// smbd stores a session's global record when it begins, completes a logon,
// adds a channel or logs off, and a tree connect's on connect and disconnect.
// Both kinds of record are hashed whole: a logon completes in place, and one
// share can be left for another between two readings.
struct SambaSessionStamp {
  uint64_t sessionRecordsHash = 0;
  uint64_t treeConnectRecordsHash = 0;
  int sessions = 0;
  int treeConnects = 0;
  bool operator==(const SambaSessionStamp&) const = default;
};

// What moves whenever its open files may: locking.tdb's sequence number (smbd
// opens it counting changes; every open and close moves it) and how many opens
// smbd records.
struct SambaOpenStamp {
  int lockingSequence = 0;
  int opens = 0;
  bool operator==(const SambaOpenStamp&) const = default;
};

// Reads them from the databases in Samba's lock directory, without running a
// program; nothing when one of them cannot be read. A database whose bytes
// are as at the last reading is not traversed again.
class SambaListStamps {
 public:
  std::optional<SambaSessionStamp> Sessions(const std::string& lockDirectory);
  std::optional<SambaOpenStamp> Opens(const std::string& lockDirectory);

  struct RecordSummary {
    int count = 0;
    uint64_t hash = 0;  // of every record's key and data; 0 when not asked for
  };

 private:
  struct Known {
    TdbBytesWatch watch;
    RecordSummary summary;
  };
  std::optional<RecordSummary> Summarise(const std::string& path, bool hashed, Known* known);

  Known sessions_, treeConnects_, opens_;
};
}  // namespace platform::posix
