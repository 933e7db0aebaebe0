#include "platform/profile_files.h"

#include <windows.h>

namespace platform {
namespace {

class Win32ProfileFiles final : public ProfileFiles {
 public:
  uint32_t GetSection(const char* section, char* buffer, uint32_t size, const char* file) override {
    return GetPrivateProfileSectionA(section, buffer, size, file);
  }

  uint32_t GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                     uint32_t size, const char* file) override {
    return GetPrivateProfileStringA(section, key, defaultText, buffer, size, file);
  }

  bool WriteString(const char* section, const char* key, const char* value,
                   const char* file) override {
    return WritePrivateProfileStringA(section, key, value, file) != 0;
  }
};

}  // namespace

std::unique_ptr<ProfileFiles> CreateSystemProfileFiles() {
  return std::make_unique<Win32ProfileFiles>();
}

}  // namespace platform
