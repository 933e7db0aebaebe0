#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform {

// Registry values by (key path, value name), read as the Windows registry reads them.
class FakeRegistry final : public Registry {
 public:
  struct Value {
    bool text;  // else a number
    std::vector<uint8_t> data;
  };
  std::map<std::pair<std::string, std::string>, Value> values;
  bool keysRefused = false;  // as for a key the account may not open

  void SetDword(const std::string& key, const std::string& name, uint32_t number);
  void SetString(const std::string& key, const std::string& name, const std::string& text);

  Result<uint32_t> ReadNumber(std::string_view key, std::string_view name) override;
  Result<std::string> ReadText(std::string_view key, std::string_view name) override;

 private:
  // The value, or why there is none.
  Result<Value> Find(std::string_view key, std::string_view name) const;
};

}  // namespace platform
