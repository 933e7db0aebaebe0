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
