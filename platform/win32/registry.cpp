#include "platform/registry.h"

#include <windows.h>

namespace platform {
namespace {

HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      break;
  }
  return HKEY_LOCAL_MACHINE;
}

class Win32Registry final : public Registry {
 public:
  int32_t ReadValue(RegistryRoot root, const char* subkey, const char* name, uint32_t* type,
                    uint8_t* data, uint32_t* size) override {
    HKEY key = nullptr;
    LONG status = RegOpenKeyExA(RootKey(root), subkey, 0, KEY_ALL_ACCESS, &key);
    if (status != ERROR_SUCCESS) return status;
    DWORD valueType = 0;
    DWORD valueSize = *size;
    status = RegQueryValueExA(key, name, nullptr, &valueType, data, &valueSize);
    RegCloseKey(key);
    if (type) *type = valueType;
    *size = valueSize;
    return status;
  }

  int32_t ReadString(RegistryRoot root, const char* subkey, const char* name,
                     std::string* text) override {
    // RegGetValue terminates what it reads, which RegQueryValueEx does not promise.
    char buffer[kRegistryStringLimit];
    DWORD size = sizeof buffer;
    LONG status = RegGetValueA(RootKey(root), subkey, name, RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status == ERROR_UNSUPPORTED_TYPE || status == ERROR_MORE_DATA) return kRegistryInvalidData;
    if (status != ERROR_SUCCESS) return status;
    text->assign(buffer);
    return kRegistrySuccess;
  }
};

}  // namespace

std::unique_ptr<Registry> CreateSystemRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace platform
