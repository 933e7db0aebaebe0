#include "registry_settings.h"

uint32_t ReadRegistryDword(platform::Registry& registry, platform::RegistryRoot root,
                           const char* subkey, const char* name, uint32_t defaultValue,
                           bool* unusable) {
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  uint32_t type = 0;
  int32_t status = registry.ReadValue(root, subkey, name, &type, data, &size);
  if (status != platform::kRegistrySuccess) {
    if (unusable) *unusable = status != platform::kRegistryNotFound;
    return defaultValue;
  }
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

std::string NumberSettingIgnored(const char* name, const std::string& fallback) {
  return std::string(name) + " ignored: not a number from 0 to 4294967295; " + fallback;
}
