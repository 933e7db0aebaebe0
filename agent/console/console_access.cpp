/*
 * Builds the console endpoint's access from the registry: the listen addresses come from
 * console_listen, and the admit check is backed by the console PeerGate.
 */
#include "console_access.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/settings/text_setting.h"
#include "common/address_allow_list.h"
#include "peer_gate.h"

platform::ConsoleAccess ReadConsoleAccess(platform::Registry& registry, platform::Clock& clock,
                                          EventLog& log) {
  constexpr const char* kEveryAddress = "listening on every address";
  platform::ConsoleAccess access;
  if (std::optional<std::string> text =
          ReadTextSetting(registry, log, "console_listen", kEveryAddress)) {
    AddressListParse listen = ParseAddressList(*text);
    // On a parse error the error is logged and listenAddresses stays empty, which is the
    // every-address default.
    if (!listen.error.empty())
      LogSettingIgnored(log, "console_listen", listen.error, kEveryAddress);
    else
      access.listenAddresses = std::move(listen.addresses);
  }

  auto gate = ReadPeerGate("console", registry, clock, log);
  // The lambda holds the shared gate by value, so the gate lives as long as any copy of the
  // access.
  access.admit = [gate](const platform::ConsoleAddress& peer) { return gate->Admit(peer); };
  return access;
}
