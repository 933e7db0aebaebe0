#include "console_access.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/settings/registry_settings.h"
#include "common/address_allow_list.h"
#include "refusal_log.h"

namespace {

// Shared by the endpoints made one after another; each asks on its own thread.
class ConsoleGate {
 public:
  ConsoleGate(AddressAllowList allowed, platform::Clock& clock, ActivityLog& log)
      : allowed_(std::move(allowed)), clock_(clock), log_(log) {}

  bool Admit(const IpAddress& peer) {
    if (allowed_.Allows(peer)) return true;
    bool log;
    {
      std::lock_guard lock(mutex_);
      log = refusals_.ShouldLog(peer, clock_.TickCount());
    }
    if (log) log_.Event("%t console refused ", FormatIpAddress(peer).c_str());
    return false;
  }

 private:
  const AddressAllowList allowed_;
  platform::Clock& clock_;
  ActivityLog& log_;
  std::mutex mutex_;
  RefusalLog refusals_;
};

// The value's text; nothing when it is missing or cannot be read, the latter logged.
std::optional<std::string> ReadSetting(platform::Registry& registry, ActivityLog& log,
                                       const char* name, const char* fallback) {
  std::string text;
  int32_t status =
      registry.ReadString(platform::RegistryRoot::LocalMachine, kAgentSettingsKey, name, &text);
  if (status == platform::kRegistrySuccess) return text;
  if (status != platform::kRegistryNotFound) {
    std::string why = std::string(name) + " ignored: not a text value of at most " +
                      std::to_string(platform::kRegistryStringLimit - 1) + " bytes; " + fallback;
    log.Event("%t ", why.c_str());
  }
  return std::nullopt;
}

void LogIgnored(ActivityLog& log, const char* name, const std::string& error,
                const char* fallback) {
  std::string why = std::string(name) + " ignored: " + error + "; " + fallback;
  log.Event("%t ", why.c_str());
}

}  // namespace

platform::ConsoleAccess ReadConsoleAccess(platform::Registry& registry, platform::Clock& clock,
                                          ActivityLog& log) {
  constexpr const char* kEveryAddress = "listening on every address";
  constexpr const char* kPrivateOnly = "only loopback and private networks may read";
  platform::ConsoleAccess access;
  if (std::optional<std::string> text =
          ReadSetting(registry, log, "console_listen", kEveryAddress)) {
    AddressListParse listen = ParseAddressList(*text);
    if (!listen.error.empty())
      LogIgnored(log, "console_listen", listen.error, kEveryAddress);
    else
      access.listenAddresses = std::move(listen.addresses);
  }

  AddressAllowList allowed = AddressAllowList::PrivateNetworks();
  if (std::optional<std::string> text = ReadSetting(registry, log, "console_allow", kPrivateOnly)) {
    std::string error;
    if (std::optional<AddressAllowList> parsed = AddressAllowList::Parse(*text, &error))
      allowed = std::move(*parsed);
    else
      LogIgnored(log, "console_allow", error, kPrivateOnly);
  }
  auto gate = std::make_shared<ConsoleGate>(std::move(allowed), clock, log);
  access.admit = [gate](const platform::ConsoleAddress& peer) { return gate->Admit(peer); };
  return access;
}
