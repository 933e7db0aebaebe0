#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Longest text value read, in bytes; a longer one is unusable.
inline constexpr uint32_t kRegistryStringLimit = 4096;

// Named values under the key paths of the machine's settings, where the agent's live.
// Each read fails with kMissing when the key or the value is not there, and with
// kSystem, the system's reason given, when the system refused.
class Registry {
 public:
  virtual ~Registry() = default;

  // A number of 32 bits. Any value of at most four bytes reads as one, little-endian and
  // zero-filled; a longer one is unusable.
  virtual Result<uint32_t> ReadNumber(std::string_view key, std::string_view name) = 0;

  // A text value; unusable when of another kind, or of kRegistryStringLimit bytes or more.
  virtual Result<std::string> ReadText(std::string_view key, std::string_view name) = 0;

  // Why none of the values could be used, to be logged once; empty when they could.
  virtual std::string Unusable() const { return {}; }
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<Registry> CreateSystemRegistry();

}  // namespace platform
