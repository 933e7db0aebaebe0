#include "peer_accounting.h"

#include <optional>

void PeerAccounting::Sample(int64_t now) {
  std::optional<std::vector<platform::PeerTraffic>> taken = server_.TakePeerTraffic();
  if (!taken) {
    if (!unavailableLogged_) log_.Log("traffic per user and client cannot be read");
    unavailableLogged_ = true;
    return;
  }
  unavailableLogged_ = false;
  std::string dayKey = calendar_.DayKey(now);
  if (dayKey != dayKey_) BeginDay(now, dayKey);

  bool moved = false;
  for (const platform::PeerTraffic& peer : *taken) {
    if (peer.sent < 0 || peer.received < 0 || (peer.sent == 0 && peer.received == 0)) continue;
    TrafficPair traffic{peer.sent, peer.received};
    AddToTable(day_.users, peer.user.empty() ? kUnattributedRow : peer.user, traffic);
    AddToTable(day_.clients, peer.client.empty() ? kUnattributedRow : peer.client, traffic);
    moved = true;
  }
  if (!moved) return;
  if (!store_.WriteDay(dayKey_, day_)) {
    log_.Log("traffic per user and client of " + dayKey_ + " could not be written");
  }
}

void PeerAccounting::BeginDay(int64_t now, const std::string& dayKey) {
  dayKey_ = dayKey;
  day_ = store_.Day(dayKey);
  store_.PruneBefore(calendar_.DayKey(now, keepDays_));
}

std::vector<PeerRow> PeerAccounting::TopUsers(size_t count) const {
  if (count == 0) return {};
  std::vector<PeerRow> rows;
  TrafficPair other;
  for (PeerRow& row : LargestFirst(day_.users)) {
    if (row.name != kOtherRow && rows.size() < count) {
      rows.push_back(std::move(row));
    } else {
      other = other + row.traffic;
    }
  }
  rows.push_back({kOtherRow, other});
  return rows;
}
