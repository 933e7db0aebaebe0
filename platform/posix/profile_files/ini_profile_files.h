#pragma once

#include "platform/profile_files.h"
#include "profile_files/ini_files.h"

namespace platform::posix {

// The profile calls over parsed files.
class IniProfileFiles : public ProfileFiles {
 public:
  explicit IniProfileFiles(IniFiles& cache) : cache_(cache) {}

  std::vector<ProfileEntry> ReadSection(std::string_view section, std::string_view file) override;
  std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                       std::string_view file) override;
  // Names lose the blanks around them, as the Windows calls' do; the write
  // fails when they would still not read back (see ReadsBack).
  bool WriteValue(std::string_view section, std::string_view key,
                  std::optional<std::string_view> value, std::string_view file) override;
  std::vector<std::string> TakeDamagedFiles() override;

 private:
  IniFiles& cache_;
};

}  // namespace platform::posix
