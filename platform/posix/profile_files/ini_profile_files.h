#pragma once

#include "platform/profile_files.h"
#include "profile_files/ini_file_cache.h"

namespace platform::posix {

// The profile calls over parsed files kept in the cache.
class IniProfileFiles : public ProfileFiles {
 public:
  explicit IniProfileFiles(IniFileCache& cache) : cache_(cache) {}

  uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file) override;
  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override;
  // Names lose the blanks around them, as the Windows calls' do; the write
  // fails when they would still not read back (see ReadsBack).
  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override;
  std::vector<std::string> TakeDamagedFiles() override;

 private:
  IniFileCache& cache_;
};

}  // namespace platform::posix
