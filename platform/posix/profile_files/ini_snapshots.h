#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "profile_files/durable_files.h"
#include "profile_files/ini_files.h"

namespace platform::posix {

// Profile files read whole at their first use and kept as read, for a
// process that must never write them: a journal a crashed writer left
// complete is applied to the bytes read, never to the file, and a torn one is
// ignored. Writes fail.
class IniSnapshots final : public IniFiles {
 public:
  explicit IniSnapshots(DurableFiles& files) : files_(files) {}

  void Read(const std::string& path, const std::function<void(const IniDocument&)>& read) override;
  bool Write(const std::string& path, std::string_view section, std::string_view key,
             std::optional<std::string_view> value) override;
  std::vector<std::string> TakeDamaged() override;

 private:
  // None when the file is missing, unreadable or damaged.
  std::optional<IniDocument> Load(const std::string& path);

  DurableFiles& files_;
  std::map<std::string, std::optional<IniDocument>> documents_;
  std::vector<std::string> newlyDamaged_;
};

}  // namespace platform::posix
