#include "peer_gate.h"

#include <string>
#include <utility>

PeerGate::PeerGate(const char* what, AddressAllowList allowed, platform::Clock& clock,
                   ActivityLog& log)
    : refused_(std::string("%t ") + what + " refused "),
      allowed_(std::move(allowed)),
      clock_(clock),
      log_(log) {}

bool PeerGate::Admit(const IpAddress& peer) {
  if (allowed_.Allows(peer)) return true;
  bool log;
  {
    std::lock_guard lock(mutex_);
    log = refusals_.ShouldLog(peer, clock_.TickCount());
  }
  if (log) log_.Event(refused_.c_str(), FormatIpAddress(peer).c_str());
  return false;
}
