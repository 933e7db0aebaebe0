#pragma once

#include <string>

#include "agent/peers/peer_table.h"
#include "platform/profile_files.h"

inline constexpr const char* kUserDayFileName = "users.log";
inline constexpr const char* kClientDayFileName = "clients.log";

enum class PeerKind { kUser, kClient };

// The bytes of each user and each client by local date, in two profile files
// beside the day file: one record a date ("YYYY-MM-DD"), each a whole
// PeerTable. Today's record is the newest, so it is the last of its file and
// rewriting it leaves the older ones as they are.
class PeerDayStore {
 public:
  // The files' full paths.
  PeerDayStore(platform::ProfileFiles& files, std::string userFile, std::string clientFile)
      : files_(files), userFile_(std::move(userFile)), clientFile_(std::move(clientFile)) {}

  // Empty when the day has no record.
  PeerTable Day(PeerKind kind, const std::string& dayKey) const;
  bool WriteDay(PeerKind kind, const std::string& dayKey, const PeerTable& table) const;
  // The days from firstKey to lastKey, both included, added up.
  PeerTable Sum(PeerKind kind, const std::string& firstKey, const std::string& lastKey) const;
  // Deletes the records of the days before boundKey.
  void PruneBefore(PeerKind kind, const std::string& boundKey) const;

 private:
  static constexpr const char* kSection = "days";

  const std::string& FileOf(PeerKind kind) const;

  platform::ProfileFiles& files_;
  const std::string userFile_;
  const std::string clientFile_;
};
