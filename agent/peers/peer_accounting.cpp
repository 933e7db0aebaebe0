#include "peer_accounting.h"

#include <optional>

void PeerAccounting::Sample(int64_t now) {
  std::optional<std::vector<platform::PeerTraffic>> taken = server_.TakePeerTraffic();
  if (!taken) {
    if (!unavailableLogged_) log_.Log("traffic per user and client cannot be told here");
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
    AddToTable(users_, peer.user.empty() ? kUnattributedRow : peer.user, traffic);
    AddToTable(clients_, peer.client.empty() ? kUnattributedRow : peer.client, traffic);
    moved = true;
  }
  if (!moved) return;
  if (!store_.WriteDay(PeerKind::kUser, dayKey_, users_) ||
      !store_.WriteDay(PeerKind::kClient, dayKey_, clients_)) {
    log_.Log("traffic per user and client of " + dayKey_ + " could not be written");
  }
}

void PeerAccounting::BeginDay(int64_t now, const std::string& dayKey) {
  dayKey_ = dayKey;
  users_ = store_.Day(PeerKind::kUser, dayKey);
  clients_ = store_.Day(PeerKind::kClient, dayKey);
  std::string bound = calendar_.DayKey(now, keepDays_);
  store_.PruneBefore(PeerKind::kUser, bound);
  store_.PruneBefore(PeerKind::kClient, bound);
}

std::vector<PeerRow> PeerAccounting::TopUsers(size_t count) const {
  if (count == 0) return {};
  std::vector<PeerRow> rows;
  TrafficPair other;
  for (PeerRow& row : LargestFirst(users_)) {
    if (row.name != kOtherRow && rows.size() < count) {
      rows.push_back(std::move(row));
    } else {
      other = other + row.traffic;
    }
  }
  rows.push_back({kOtherRow, other});
  return rows;
}
