#include "peer_day_store.h"

#include <optional>
#include <string_view>

namespace {

// Names hold '|' only escaped, so the first one parts the tables.
constexpr char kTablesApart = '|';

PeerDay DecodeDay(std::string_view record) {
  size_t apart = record.find(kTablesApart);
  if (apart == std::string_view::npos) return {DecodePeerTable(record), {}};
  return {DecodePeerTable(record.substr(0, apart)), DecodePeerTable(record.substr(apart + 1))};
}

}  // namespace

PeerDay PeerDayStore::Day(const std::string& dayKey) const {
  std::optional<std::string> record = files_.ReadValue(kSection, dayKey, file_);
  return record ? DecodeDay(*record) : PeerDay{};
}

bool PeerDayStore::WriteDay(const std::string& dayKey, const PeerDay& day) const {
  return files_.WriteValue(kSection, dayKey,
                           EncodePeerTable(day.users) + kTablesApart + EncodePeerTable(day.clients),
                           file_);
}

PeerTable PeerDayStore::Sum(PeerKind kind, const std::string& firstKey,
                            const std::string& lastKey) const {
  PeerTable sum;
  // One read of the file, however many days: the Windows calls read it whole each time.
  for (const platform::ProfileEntry& entry : files_.ReadSection(kSection, file_)) {
    if (!entry.value || entry.key < firstKey || entry.key > lastKey) continue;
    PeerDay day = DecodeDay(*entry.value);
    for (const auto& [name, traffic] : kind == PeerKind::kUser ? day.users : day.clients)
      AddToTable(sum, name, traffic);
  }
  return sum;
}

void PeerDayStore::PruneBefore(const std::string& boundKey) const {
  for (const platform::ProfileEntry& entry : files_.ReadSection(kSection, file_)) {
    if (entry.key < boundKey) files_.WriteValue(kSection, entry.key, std::nullopt, file_);
  }
}
