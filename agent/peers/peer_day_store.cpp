#include "peer_day_store.h"

#include <optional>

const std::string& PeerDayStore::FileOf(PeerKind kind) const {
  return kind == PeerKind::kUser ? userFile_ : clientFile_;
}

PeerTable PeerDayStore::Day(PeerKind kind, const std::string& dayKey) const {
  std::optional<std::string> record = files_.ReadValue(kSection, dayKey, FileOf(kind));
  return record ? DecodePeerTable(*record) : PeerTable{};
}

bool PeerDayStore::WriteDay(PeerKind kind, const std::string& dayKey,
                            const PeerTable& table) const {
  return files_.WriteValue(kSection, dayKey, EncodePeerTable(table), FileOf(kind));
}

PeerTable PeerDayStore::Sum(PeerKind kind, const std::string& firstKey,
                            const std::string& lastKey) const {
  PeerTable sum;
  // One read of the file, however many days: the Windows calls read it whole each time.
  for (const platform::ProfileEntry& entry : files_.ReadSection(kSection, FileOf(kind))) {
    if (!entry.value || entry.key < firstKey || entry.key > lastKey) continue;
    for (const auto& [name, traffic] : DecodePeerTable(*entry.value))
      AddToTable(sum, name, traffic);
  }
  return sum;
}

void PeerDayStore::PruneBefore(PeerKind kind, const std::string& boundKey) const {
  for (const platform::ProfileEntry& entry : files_.ReadSection(kSection, FileOf(kind))) {
    if (entry.key < boundKey) files_.WriteValue(kSection, entry.key, std::nullopt, FileOf(kind));
  }
}
