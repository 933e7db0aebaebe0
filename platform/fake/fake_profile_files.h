#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/profile_files.h"

namespace platform {

// In-memory profile files that count the reads and writes. Names match exactly, and
// every entry has a value.
class FakeProfileFiles final : public ProfileFiles {
 public:
  // section -> ordered list of key=value entries, per file
  using Section = std::vector<std::pair<std::string, std::string>>;
  std::map<std::string, std::map<std::string, Section>> files;
  int reads = 0;
  int writes = 0;

  std::vector<ProfileEntry> ReadSection(std::string_view section, std::string_view file) override;
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                       std::string_view file) override;
  bool WriteValue(std::string_view section, std::string_view key,
                  std::optional<std::string_view> value, std::string_view file) override;

 private:
  Section& Entries(std::string_view section, std::string_view file);
};

}  // namespace platform
