#include "registry/settings_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "io/text.h"
#include "io/trusted_path.h"

namespace platform {
namespace posix {
namespace {

std::string_view RootName(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      break;
  }
  return "HKEY_LOCAL_MACHINE";
}

// Decimal, or hexadecimal after 0x.
std::optional<uint32_t> ParseSetting(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseNumber<uint32_t>(text.substr(2), 16);
  }
  return ParseNumber<uint32_t>(text);
}

}  // namespace

SettingsRegistry::SettingsRegistry(std::string path) : path_(std::move(path)) {
  struct stat info {};
  if (lstat(path_.c_str(), &info) != 0 && errno == ENOENT) return;
  std::string why;
  if (!OpenTrusted(path_, why).valid())
    unusable_ = "settings file ignored: " + why + "; every setting takes its default";
}

std::optional<std::string> SettingsRegistry::LookUp(RegistryRoot root, const char* subkey,
                                                    const char* name) {
  std::string section(RootName(root));
  section += '\\';
  section += subkey;
  std::optional<std::string> value;
  if (!unusable_.empty()) return value;
  cache_.Read(path_, [&](const IniDocument& document) {
    std::string line;
    if (!document.LookUpRecord(section, name, line)) return;
    IniFields fields = ClassifyLine(line);
    if (fields.hasValue) value = std::string(fields.value);
  });
  return value;
}

int32_t SettingsRegistry::ReadValue(RegistryRoot root, const char* subkey, const char* name,
                                    uint32_t* type, uint8_t* data, uint32_t* size) {
  std::optional<std::string> value = LookUp(root, subkey, name);
  if (!value) return kRegistryNotFound;
  std::optional<uint32_t> number = ParseSetting(*value);
  if (!number) return kRegistryInvalidData;

  if (type) *type = kRegistryTypeDword;
  uint32_t capacity = *size;
  *size = 4;
  if (capacity < 4) return kRegistryMoreData;
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(*number >> (8 * i));
  return kRegistrySuccess;
}

int32_t SettingsRegistry::ReadString(RegistryRoot root, const char* subkey, const char* name,
                                     std::string* text) {
  std::optional<std::string> value = LookUp(root, subkey, name);
  if (!value) return kRegistryNotFound;
  if (value->size() >= kRegistryStringLimit) return kRegistryInvalidData;
  *text = std::move(*value);
  return kRegistrySuccess;
}

}  // namespace posix

std::unique_ptr<Registry> CreateSystemRegistry() {
  const char* path = std::getenv("QUORVEL_SETTINGS");
  return std::make_unique<posix::SettingsRegistry>(path && *path ? path
                                                                 : posix::kDefaultSettingsPath);
}

}  // namespace platform
