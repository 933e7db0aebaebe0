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
};

}  // namespace

Registry& SystemRegistry() {
  static Win32Registry registry;
  return registry;
}

}  // namespace platform
