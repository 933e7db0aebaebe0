/*
 * Reads registry values from an INI settings file whose path comes from QUORVEL_SETTINGS or a
 * default. The constructor decides once whether the file may be used. A missing file simply has no
 * values, while one that fails the trusted open makes every lookup return nothing and sets the
 * text Unusable reports. Lookups map the key to a section under HKEY_LOCAL_MACHINE and read the
 * value through the file cache; numbers and texts are then checked for form and length.
 */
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

// The file's sections name the machine's settings as Windows does.
constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

// Decimal, or hexadecimal after 0x.
std::optional<uint32_t> ParseSetting(std::string_view text) {
  // The size must exceed 2, so "0x" alone goes to the decimal parse.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    return ParseNumber<uint32_t>(text.substr(2), 16);
  }
  return ParseNumber<uint32_t>(text);
}

}  // namespace

SettingsRegistry::SettingsRegistry(std::string path) : path_(std::move(path)) {
  struct stat info {};
  // Only a path that does not exist skips the check; any other lstat failure still goes to
  // OpenTrusted.
  if (lstat(path_.c_str(), &info) != 0 && errno == ENOENT) return;
  std::string why;
  if (!OpenTrusted(path_, why).valid())
    unusable_ = "settings file ignored: " + why + "; every setting takes its default";
}

std::optional<std::string> SettingsRegistry::LookUp(std::string_view key, std::string_view name) {
  // Key SOFTWARE\App gives section HKEY_LOCAL_MACHINE\SOFTWARE\App.
  std::string section(kRootName);
  section += '\\';
  section += key;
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

Result<uint32_t> SettingsRegistry::ReadNumber(std::string_view key, std::string_view name) {
  std::optional<std::string> value = LookUp(key, name);
  if (!value) return Failure::kMissing;
  std::optional<uint32_t> number = ParseSetting(*value);
  if (!number) return {Failure::kUnusable, "not a number"};
  return *number;
}

Result<std::string> SettingsRegistry::ReadText(std::string_view key, std::string_view name) {
  std::optional<std::string> value = LookUp(key, name);
  if (!value) return Failure::kMissing;
  // A text must be shorter than kRegistryStringLimit; one of exactly that length is refused.
  if (value->size() >= kRegistryStringLimit) return {Failure::kUnusable, "too long"};
  return std::move(*value);
}

}  // namespace posix

std::unique_ptr<Registry> CreateSystemRegistry() {
  const char* path = std::getenv("QUORVEL_SETTINGS");
  // An empty variable counts as unset.
  return std::make_unique<posix::SettingsRegistry>(path && *path ? path
                                                                 : posix::kDefaultSettingsPath);
}

}  // namespace platform
