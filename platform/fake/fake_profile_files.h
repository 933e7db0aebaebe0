#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/profile_files.h"

namespace platform {

// In-memory profile files that keep a record of the buffer sizes asked for.
// Names match exactly; only the lengths and cuts of the real calls are kept.
class FakeProfileFiles final : public ProfileFiles {
 public:
  // section -> ordered list of key=value entries, per file
  using Section = std::vector<std::pair<std::string, std::string>>;
  std::map<std::string, std::map<std::string, Section>> files;
  std::vector<uint32_t> requestedSizes;

  uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file) override;
  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override;
  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override;
};

}  // namespace platform
