#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform {

// Registry values by (key path, value name), with the status codes of the real calls.
class FakeRegistry final : public Registry {
 public:
  struct Value {
    uint32_t type;
    std::vector<uint8_t> data;
  };
  std::map<std::pair<std::string, std::string>, Value> values;
  int32_t openStatus = kRegistrySuccess;  // e.g. 5 for a key the account may not open

  void SetDword(const std::string& subkey, const std::string& name, uint32_t number);
  void SetString(const std::string& subkey, const std::string& name, const std::string& text);

  int32_t ReadValue(RegistryRoot root, const char* subkey, const char* name, uint32_t* type,
                    uint8_t* data, uint32_t* size) override;
  int32_t ReadString(RegistryRoot root, const char* subkey, const char* name,
                     std::string* text) override;
};

}  // namespace platform
