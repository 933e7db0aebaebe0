#include "text_setting.h"

#include "registry_settings.h"

std::optional<std::string> ReadTextSetting(platform::Registry& registry, ActivityLog& log,
                                           const char* name, const char* fallback,
                                           bool* unreadable) {
  std::string text;
  int32_t status =
      registry.ReadString(platform::RegistryRoot::LocalMachine, kAgentSettingsKey, name, &text);
  if (status == platform::kRegistrySuccess) return text;
  if (status != platform::kRegistryNotFound) {
    if (unreadable) *unreadable = true;
    LogSettingIgnored(log, name,
                      "not a text value of at most " +
                          std::to_string(platform::kRegistryStringLimit - 1) + " bytes",
                      fallback);
  }
  return std::nullopt;
}

void LogSettingIgnored(ActivityLog& log, const char* name, const std::string& error,
                       const char* fallback) {
  std::string why = std::string(name) + " ignored: " + error + "; " + fallback;
  log.Event("%t ", why.c_str());
}
