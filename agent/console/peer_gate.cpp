/*
 * Admits or refuses peers by an allow list and logs refusals through two RefusalLogs, one for
 * refused connections and one for refused logins, each with its own prefix built from the endpoint
 * name. ReadPeerGate builds the gate from the WHAT_allow setting and falls back to loopback and
 * the private networks. The mutex covers only the RefusalLog decisions; the log writes happen
 * after it is released.
 */
#include "peer_gate.h"

#include <optional>
#include <string>
#include <utility>

#include "agent/settings/text_setting.h"

PeerGate::PeerGate(const char* what, AddressAllowList allowed, platform::Clock& clock,
                   EventLog& log)
    : refused_(std::string(what) + " refused "),
      loginRefused_(std::string(what) + " login refused "),
      allowed_(std::move(allowed)),
      clock_(clock),
      log_(log) {}

// Allowed peers return at once and are never logged.
bool PeerGate::Admit(const IpAddress& peer) {
  if (allowed_.Allows(peer)) return true;
  Tell(refusals_, refused_, peer);
  return false;
}

void PeerGate::LoginRefused(const IpAddress& peer) { Tell(loginRefusals_, loginRefused_, peer); }

void PeerGate::Tell(RefusalLog& refusals, const std::string& prefix, const IpAddress& peer) {
  RefusalLog::Decision decision;
  {
    std::lock_guard lock(mutex_);
    decision = refusals.Refused(peer, clock_.TickCount());
  }
  // The previous minute's count is logged before this refusal's own line, for example "console
  // refused 3 more in the last minute".
  if (decision.unloggedBefore) {
    std::string more = std::to_string(decision.unloggedBefore) + " more in the last minute";
    log_.Log(prefix + more);
  }
  if (decision.logPeer) log_.Log(prefix + FormatIpAddress(peer));
}

std::shared_ptr<PeerGate> ReadPeerGate(const char* what, platform::Registry& registry,
                                       platform::Clock& clock, EventLog& log) {
  constexpr const char* kPrivateOnly = "only loopback and private networks may read";
  const std::string name = std::string(what) + "_allow";
  AddressAllowList allowed = AddressAllowList::PrivateNetworks();
  if (std::optional<std::string> text =
          ReadTextSetting(registry, log, name.c_str(), kPrivateOnly)) {
    std::string error;
    // A setting that fails to parse keeps the private-networks default, and the parse error is
    // logged.
    if (std::optional<AddressAllowList> parsed = AddressAllowList::Parse(*text, &error))
      allowed = std::move(*parsed);
    else
      LogSettingIgnored(log, name.c_str(), error, kPrivateOnly);
  }
  return std::make_shared<PeerGate>(what, std::move(allowed), clock, log);
}
