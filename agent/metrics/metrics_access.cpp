#include "metrics_access.h"

#include <memory>
#include <utility>

#include "agent/console/peer_gate.h"
#include "agent/settings/endpoint_list.h"
#include "agent/settings/text_setting.h"
#include "common/address_allow_list.h"

namespace {

constexpr const char* kOff = "the metrics endpoint is off";

std::vector<platform::HttpListenAddress> ListenAddresses(const std::string& text, const char* name,
                                                         EventLog& log) {
  EndpointListParse parse = ParseEndpointList(text, kMetricsDefaultPort);
  if (!parse.error.empty()) {
    LogSettingIgnored(log, name, parse.error, kOff);
    return {};
  }
  std::vector<platform::HttpListenAddress> listen;
  for (const ListenEndpoint& endpoint : parse.endpoints)
    listen.push_back({endpoint.address, endpoint.port});
  return listen;
}

}  // namespace

platform::HttpSettings ReadMetricsAccess(platform::Registry& registry, platform::Clock& clock,
                                         EventLog& log,
                                         const std::optional<std::string>& listenOverride) {
  platform::HttpSettings settings;
  if (listenOverride) {
    settings.listen = ListenAddresses(*listenOverride, "QUORVEL_METRICS_LISTEN", log);
  } else if (std::optional<std::string> text =
                 ReadTextSetting(registry, log, "metrics_listen", kOff)) {
    settings.listen = ListenAddresses(*text, "metrics_listen", log);
  }

  bool unreadable = false;
  if (std::optional<std::string> path =
          ReadTextSetting(registry, log, "metrics_web_config", kOff, &unreadable))
    settings.webConfigPath = *path;
  if (unreadable) settings.listen.clear();

  auto gate = ReadPeerGate("metrics", registry, clock, log);
  settings.admit = [gate](const platform::HttpAddress& peer) { return gate->Admit(peer); };
  settings.loginRefused = [gate](const platform::HttpAddress& peer) { gate->LoginRefused(peer); };
  return settings;
}

std::string FormatListen(const platform::HttpSettings& settings) {
  std::string text;
  for (const platform::HttpListenAddress& listen : settings.listen) {
    if (!text.empty()) text += ", ";
    std::string address = FormatIpAddress(listen.address);
    bool v6 = address.find(':') != std::string::npos;
    text += (v6 ? "[" + address + "]" : address) + ":" + std::to_string(listen.port);
  }
  return text;
}
