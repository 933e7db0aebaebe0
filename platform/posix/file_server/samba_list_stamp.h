#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::posix {

// What moves whenever `smbstatus -j` may answer differently: locking.tdb's
// sequence number (smbd opens it counting changes) and how many sessions, tree
// connects and opens smbd records.
struct SambaListStamp {
  int lockingSequence = 0;
  int sessions = 0;
  int treeConnects = 0;
  int opens = 0;
  bool operator==(const SambaListStamp&) const = default;
};

// From the databases in Samba's lock directory, without running a program;
// nothing when one of them cannot be read.
std::optional<SambaListStamp> ReadSambaListStamp(const std::string& lockDirectory);

}  // namespace platform::posix
