#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"
#include "profile_files/durable_files.h"
#include "profile_files/ini_file_cache.h"

namespace platform::posix {

// Registry values kept in a text file that an admin edits: one section per key
// path ("[HKEY_LOCAL_MACHINE\SOFTWARE\...]") holding "name=number" lines.
// A value reads as a 32-bit number (decimal, or hexadecimal with 0x) or as
// its text.
class SettingsRegistry final : public Registry {
 public:
  // A file another user could change is not used: every value takes its default.
  explicit SettingsRegistry(std::string path);

  int32_t ReadValue(RegistryRoot root, const char* subkey, const char* name, uint32_t* type,
                    uint8_t* data, uint32_t* size) override;
  int32_t ReadString(RegistryRoot root, const char* subkey, const char* name,
                     std::string* text) override;
  std::string Unusable() const override { return unusable_; }

 private:
  // The value's text, trimmed; nothing when the file, key or value is missing.
  std::optional<std::string> LookUp(RegistryRoot root, const char* subkey, const char* name);

  std::string path_;
  std::string unusable_;
  OsDurableFiles files_;
  IniFileCache cache_{files_};
};

// Where the system's settings file is, unless QUORVEL_SETTINGS names another.
inline constexpr const char* kDefaultSettingsPath = "/etc/quorvel/agent.conf";

}  // namespace platform::posix
