#include "metrics_settings.h"

#include "agent/settings/registry_settings.h"

MetricsSettings ReadMetricsSettings(platform::Registry& registry, EventLog& log) {
  MetricsSettings settings;
  bool unusable = false;
  settings.showNames =
      ReadRegistryDword(registry, platform::RegistryRoot::LocalMachine, kAgentSettingsKey,
                        "metrics_show_names", 0, &unusable) != 0;
  if (unusable) log.Log(NumberSettingIgnored("metrics_show_names", "no names are shown"));
  std::string directory;
  int32_t status = registry.ReadString(platform::RegistryRoot::LocalMachine, kAgentSettingsKey,
                                       "metrics_textfile_dir", &directory);
  if (status == platform::kRegistrySuccess)
    settings.textfileDirectory = directory;
  else if (status != platform::kRegistryNotFound)
    log.Log("metrics_textfile_dir ignored: not a text value; no textfile is written");
  return settings;
}
