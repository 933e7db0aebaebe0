#include "fake_registry.h"

#include <cstring>
#include <string>

namespace platform {

void FakeRegistry::SetDword(const std::string& subkey, const std::string& name, uint32_t number) {
  std::vector<uint8_t> data(4);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(number >> (8 * i));
  values[{subkey, name}] = {kRegistryTypeDword, data};
}

void FakeRegistry::SetString(const std::string& subkey, const std::string& name,
                             const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  values[{subkey, name}] = {kRegistryTypeString, data};
}

int32_t FakeRegistry::ReadValue(RegistryRoot, const char* subkey, const char* name, uint32_t* type,
                                uint8_t* data, uint32_t* size) {
  if (openStatus != kRegistrySuccess) return openStatus;
  auto found = values.find({subkey, name});
  if (found == values.end()) return kRegistryNotFound;
  const Value& value = found->second;
  if (type) *type = value.type;
  uint32_t capacity = *size;
  *size = static_cast<uint32_t>(value.data.size());
  if (value.data.size() > capacity) return kRegistryMoreData;
  memcpy(data, value.data.data(), value.data.size());
  return kRegistrySuccess;
}

int32_t FakeRegistry::ReadString(RegistryRoot, const char* subkey, const char* name,
                                 std::string* text) {
  if (openStatus != kRegistrySuccess) return openStatus;
  auto found = values.find({subkey, name});
  if (found == values.end()) return kRegistryNotFound;
  const Value& value = found->second;
  if (value.type != kRegistryTypeString || value.data.size() > kRegistryStringLimit)
    return kRegistryInvalidData;
  // Stored with its terminating zero, as the real registry keeps REG_SZ.
  text->assign(value.data.begin(), value.data.end());
  while (!text->empty() && text->back() == '\0') text->pop_back();
  return kRegistrySuccess;
}

}  // namespace platform
