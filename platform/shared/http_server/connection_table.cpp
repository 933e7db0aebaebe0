/*
 * Counts reservations and open connections, overall and per host. Connections awaiting a request
 * are kept in a map keyed by a rising number, so the lowest key is the oldest. When a limit is
 * reached, Reserve and Admit take one waiting connection's close and call it after the lock is
 * dropped. Slots give their counts back through Release when destroyed.
 */
#include "http_server/connection_table.h"

#include <algorithm>

namespace platform::http {

// Peers arrive as 16 IPv6 bytes. An IPv4-mapped peer counts as its own address, except one in
// 127/8, which joins ::1. Other IPv6 addresses keep their first 8 bytes, so 2001:db8::5 and
// 2001:db8::9 are one host.
HttpAddress HostOf(const HttpAddress& peer) {
  constexpr HttpAddress kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped, kMapped + 12, peer.begin())) return peer[12] == 127 ? kLoopback : peer;
  if (peer == kLoopback) return kLoopback;
  HttpAddress site{};
  std::copy(peer.begin(), peer.begin() + 8, site.begin());
  return site;
}

ConnectionSlot::~ConnectionSlot() { table_->Release(*this); }

void ConnectionSlot::AwaitingRequest(std::function<void()> close) {
  std::lock_guard lock(table_->mutex_);
  if (waiting_) table_->waiting_.erase(waiting_);
  waiting_ = table_->nextWaiting_++;
  table_->waiting_.emplace(waiting_, ConnectionTable::Waiting{host_, std::move(close)});
}

void ConnectionSlot::RequestArrived() {
  std::lock_guard lock(table_->mutex_);
  if (waiting_) table_->waiting_.erase(waiting_);
  waiting_ = 0;
}

bool ConnectionTable::Reserve(size_t acceptor) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (used_ < limit_) {
      ++used_;
      return true;
    }
    // Full: the waiting connection of the host holding the most is taken. With none, the acceptor
    // is paused until Unreserve resumes it.
    close = TakeWaiting(nullptr);
    if (!close) {
      paused_.push_back(acceptor);
      return false;
    }
    ++used_;  // above the limit until the closed one is gone
  }
  close();
  return true;
}

void ConnectionTable::Unreserve() {
  std::function<void(size_t)> resume;
  size_t acceptor = 0;
  {
    std::lock_guard lock(mutex_);
    --used_;
    // Each freed place resumes at most one paused acceptor, the one paused last.
    if (paused_.empty() || !resume_) return;
    acceptor = paused_.back();
    paused_.pop_back();
    resume = resume_;
  }
  resume(acceptor);
}

std::shared_ptr<ConnectionSlot> ConnectionTable::Admit(const HttpAddress& peer) {
  HttpAddress host = HostOf(peer);
  std::function<void()> close;
  bool admitted = false;
  {
    std::lock_guard lock(mutex_);
    size_t& open = byHost_[host];
    // Over the host's cap, only that host's own oldest waiting connection can make room.
    if (open < hostLimit_ || (close = TakeWaiting(&host))) {
      ++open;  // above the host's limit until the closed one is gone
      admitted = true;
    }
  }
  if (close) close();
  if (!admitted) {
    // Refused: the reservation from Reserve is given back, which may resume a paused acceptor.
    Unreserve();
    return nullptr;
  }
  return std::shared_ptr<ConnectionSlot>(new ConnectionSlot(shared_from_this(), host));
}

void ConnectionTable::SetResume(std::function<void(size_t)> resume) {
  std::lock_guard lock(mutex_);
  resume_ = std::move(resume);
}

std::function<void()> ConnectionTable::TakeWaiting(const HttpAddress* host) {
  auto chosen = waiting_.end();
  size_t chosenHeld = 0;
  for (auto at = waiting_.begin(); at != waiting_.end(); ++at) {
    if (host && at->second.host != *host) continue;
    size_t held = byHost_[at->second.host];
    if (chosen == waiting_.end() || held > chosenHeld) {  // oldest first, so ties keep the oldest
      chosen = at;
      chosenHeld = held;
    }
  }
  if (chosen == waiting_.end()) return nullptr;
  std::function<void()> close = std::move(chosen->second.close);
  waiting_.erase(chosen);
  return close;
}

void ConnectionTable::Release(ConnectionSlot& slot) {
  {
    std::lock_guard lock(mutex_);
    // A slot destroyed while still waiting leaves the waiting map too, so its close is not called
    // afterwards.
    if (slot.waiting_) waiting_.erase(slot.waiting_);
    auto counted = byHost_.find(slot.host_);
    if (--counted->second == 0) byHost_.erase(counted);
  }
  Unreserve();
}

}  // namespace platform::http
