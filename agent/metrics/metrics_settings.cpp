#include "metrics_settings.h"

#include "agent/settings/registry_settings.h"

MetricsSettings ReadMetricsSettings(platform::Registry& registry, EventLog& log) {
  MetricsSettings settings;
  bool unusable = false;
  settings.showNames =
      ReadRegistryDword(registry, kAgentSettingsKey, "metrics_show_names", 0, &unusable) != 0;
  if (unusable) log.Log(NumberSettingIgnored("metrics_show_names", "no names are shown"));
  platform::Result<std::string> directory =
      registry.ReadText(kAgentSettingsKey, "metrics_textfile_dir");
  if (directory)
    settings.textfileDirectory = *directory;
  else if (directory.error().failure != platform::Failure::kMissing)
    log.Log("metrics_textfile_dir ignored: not a text value; no textfile is written");
  settings.userSeries =
      ReadBoundedDword(registry, log, "metrics_user_series", 0, 0, kMostUserSeries);
  return settings;
}
