#pragma once

#include <optional>
#include <string>
#include <string_view>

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

  Result<uint32_t> ReadNumber(std::string_view key, std::string_view name) override;
  Result<std::string> ReadText(std::string_view key, std::string_view name) override;
  std::string Unusable() const override { return unusable_; }

 private:
  // The value's text, trimmed; nothing when the file, key or value is missing.
  std::optional<std::string> LookUp(std::string_view key, std::string_view name);

  std::string path_;
  std::string unusable_;
  OsDurableFiles files_;
  IniFileCache cache_{files_};
};

// Where the system's settings file is, unless QUORVEL_SETTINGS names another.
inline constexpr const char* kDefaultSettingsPath = "/etc/quorvel/agent.conf";

}  // namespace platform::posix
