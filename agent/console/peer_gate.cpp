#include "peer_gate.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/settings/text_setting.h"

PeerGate::PeerGate(const char* what, AddressAllowList allowed, platform::Clock& clock,
                   ActivityLog& log)
    : refused_(std::string("%t ") + what + " refused "),
      allowed_(std::move(allowed)),
      clock_(clock),
      log_(log) {}

bool PeerGate::Admit(const IpAddress& peer) {
  if (allowed_.Allows(peer)) return true;
  RefusalLog::Decision decision;
  {
    std::lock_guard lock(mutex_);
    decision = refusals_.Refused(peer, clock_.TickCount());
  }
  if (decision.unloggedBefore) {
    std::string more = std::to_string(decision.unloggedBefore) + " more in the last minute";
    log_.Event(refused_.c_str(), more.c_str());
  }
  if (decision.logPeer) log_.Event(refused_.c_str(), FormatIpAddress(peer).c_str());
  return false;
}

std::shared_ptr<PeerGate> ReadPeerGate(const char* what, platform::Registry& registry,
                                       platform::Clock& clock, ActivityLog& log) {
  constexpr const char* kPrivateOnly = "only loopback and private networks may read";
  const std::string name = std::string(what) + "_allow";
  AddressAllowList allowed = AddressAllowList::PrivateNetworks();
  if (std::optional<std::string> text =
          ReadTextSetting(registry, log, name.c_str(), kPrivateOnly)) {
    std::string error;
    if (std::optional<AddressAllowList> parsed = AddressAllowList::Parse(*text, &error))
      allowed = std::move(*parsed);
    else
      LogSettingIgnored(log, name.c_str(), error, kPrivateOnly);
  }
  return std::make_shared<PeerGate>(what, std::move(allowed), clock, log);
}
