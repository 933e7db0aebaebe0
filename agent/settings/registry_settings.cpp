#include "registry_settings.h"

uint32_t ReadRegistryDword(platform::Registry& registry, const char* key, const char* name,
                           uint32_t defaultValue, bool* unusable) {
  platform::Result<uint32_t> number = registry.ReadNumber(key, name);
  if (number) return *number;
  if (unusable) *unusable = number.error().failure != platform::Failure::kMissing;
  return defaultValue;
}

std::string NumberSettingIgnored(const char* name, const std::string& fallback) {
  return std::string(name) + " ignored: not a number from 0 to 4294967295; " + fallback;
}

uint32_t ReadBoundedDword(platform::Registry& registry, EventLog& log, const char* name,
                          uint32_t defaultValue, uint32_t lowest, uint32_t highest) {
  platform::Result<uint32_t> number = registry.ReadNumber(kAgentSettingsKey, name);
  if (number && *number >= lowest && *number <= highest) return *number;
  if (number || number.error().failure != platform::Failure::kMissing) {
    log.Log(std::string(name) + " ignored: not a number from " + std::to_string(lowest) + " to " +
            std::to_string(highest) + "; " + std::to_string(defaultValue) + " is used");
  }
  return defaultValue;
}
