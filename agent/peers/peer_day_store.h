#pragma once

#include <string>

#include "agent/peers/peer_table.h"
#include "platform/profile_files.h"

inline constexpr const char* kPeerDayFileName = "users.log";

enum class PeerKind { kUser, kClient };

// One local date's bytes per user and per client.
struct PeerDay {
  PeerTable users;
  PeerTable clients;
  bool operator==(const PeerDay&) const = default;
};

// The days' bytes per user and per client in a profile file beside the day
// file: one record a date ("YYYY-MM-DD"), "USERS|CLIENTS", each a PeerTable.
// Today's record is the newest, so it is the last of the file and rewriting
// it leaves the older ones as they are; one record for both keeps a sample to
// one write.
class PeerDayStore {
 public:
  // The file's full path.
  PeerDayStore(platform::ProfileFiles& files, std::string file)
      : files_(files), file_(std::move(file)) {}

  // Empty tables when the day has no record.
  PeerDay Day(const std::string& dayKey) const;
  bool WriteDay(const std::string& dayKey, const PeerDay& day) const;
  // The days from firstKey to lastKey, both included, added up.
  PeerTable Sum(PeerKind kind, const std::string& firstKey, const std::string& lastKey) const;
  // Deletes the records of the days before boundKey.
  void PruneBefore(const std::string& boundKey) const;

 private:
  static constexpr const char* kSection = "days";

  platform::ProfileFiles& files_;
  const std::string file_;
};
