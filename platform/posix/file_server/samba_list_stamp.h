#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::posix {

// What moves whenever the sessions of `smbstatus -j` may read differently:
// smbd stores a session's global record when it begins, completes a logon,
// adds a channel or logs off, and a tree connect's on connect and disconnect.
// The session records are hashed whole, since a logon completes in place.
struct SambaSessionStamp {
  uint64_t sessionRecordsHash = 0;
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

// From the databases in Samba's lock directory, without running a program;
// nothing when one of them cannot be read.
std::optional<SambaSessionStamp> ReadSambaSessionStamp(const std::string& lockDirectory);
std::optional<SambaOpenStamp> ReadSambaOpenStamp(const std::string& lockDirectory);

}  // namespace platform::posix
