#pragma once

#include <memory>
#include <mutex>

#include "common/address_allow_list.h"
#include "common/event_log.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "refusal_log.h"

// Whom an endpoint admits, asked on the endpoint's threads. Refused peers are
// logged as "WHAT refused ADDRESS", as often as RefusalLog allows, and those
// left unlogged as "WHAT refused N more in the last minute", in `log`, which
// must outlive the gate.
class PeerGate {
 public:
  PeerGate(const char* what, AddressAllowList allowed, platform::Clock& clock, EventLog& log);

  bool Admit(const IpAddress& peer);

  // A peer's name and password were refused: "WHAT login refused ADDRESS",
  // limited in the same way.
  void LoginRefused(const IpAddress& peer);

 private:
  // Under its own limit, so refused logins still show among refused peers.
  void Tell(RefusalLog& refusals, const std::string& prefix, const IpAddress& peer);

  const std::string refused_;
  const std::string loginRefused_;
  const AddressAllowList allowed_;
  platform::Clock& clock_;
  EventLog& log_;
  std::mutex mutex_;
  RefusalLog refusals_;       // guarded by mutex_
  RefusalLog loginRefusals_;  // guarded by mutex_
};

// The gate of the endpoint named `what` ("console", "metrics"): its setting
// WHAT_allow, addresses and prefixes, or loopback and the private ranges when
// it is unset or cannot be used (which is logged).
std::shared_ptr<PeerGate> ReadPeerGate(const char* what, platform::Registry& registry,
                                       platform::Clock& clock, EventLog& log);
