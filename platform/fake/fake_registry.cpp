/*
 * Stores registry values as raw bytes with a text flag and reads them back by byte-level rules, so
 * a test can also plant values of odd lengths straight into values.
 */
#include "fake_registry.h"

#include <string>

namespace platform {

void FakeRegistry::SetDword(const std::string& key, const std::string& name, uint32_t number) {
  std::vector<uint8_t> data(4);
  // Little-endian: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(number >> (8 * i));
  values[{key, name}] = {false, data};
}

void FakeRegistry::SetString(const std::string& key, const std::string& name,
                             const std::string& text) {
  // Kept with its terminating zero, as the real registry keeps text.
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  values[{key, name}] = {true, data};
}

Result<FakeRegistry::Value> FakeRegistry::Find(std::string_view key, std::string_view name) const {
  // keysRefused fails every lookup with kSystem before the map is searched, even for values that
  // exist.
  if (keysRefused) return {Failure::kSystem, "access denied"};
  auto found = values.find({std::string(key), std::string(name)});
  if (found == values.end()) return Failure::kMissing;
  return found->second;
}

Result<uint32_t> FakeRegistry::ReadNumber(std::string_view key, std::string_view name) {
  Result<Value> value = Find(key, name);
  if (!value) return value.error();
  // Shorter data is read little-endian with the missing bytes as zero, so {0x34, 0x12} reads
  // 0x1234 and empty data reads 0.
  if (value->data.size() > 4) return {Failure::kUnusable, "more than four bytes"};
  uint32_t number = 0;
  for (size_t i = 0; i < value->data.size(); ++i) number |= uint32_t{value->data[i]} << (8 * i);
  return number;
}

Result<std::string> FakeRegistry::ReadText(std::string_view key, std::string_view name) {
  Result<Value> value = Find(key, name);
  if (!value) return value.error();
  // A number is unusable as text, and so is data longer than kRegistryStringLimit, counted with
  // its terminator.
  if (!value->text || value->data.size() > kRegistryStringLimit)
    return {Failure::kUnusable, "not a text of fewer than 4096 bytes"};
  std::string text(value->data.begin(), value->data.end());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace platform
