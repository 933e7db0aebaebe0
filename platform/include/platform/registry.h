#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class RegistryRoot { LocalMachine };

// Windows status codes as the registry calls give them.
inline constexpr int32_t kRegistrySuccess = 0;
inline constexpr int32_t kRegistryNotFound = 2;
inline constexpr int32_t kRegistryInvalidData = 13;
inline constexpr int32_t kRegistryMoreData = 234;

inline constexpr uint32_t kRegistryTypeString = 1;
inline constexpr uint32_t kRegistryTypeDword = 4;

// Longest text value read, in bytes; a longer one is refused as invalid data.
inline constexpr uint32_t kRegistryStringLimit = 4096;

// Named values under key paths, where the agent's settings live.
class Registry {
 public:
  virtual ~Registry() = default;

  // Opens the key, reads the value into data (size in: capacity, out: length),
  // closes the key. Returns the status of the first call that failed, or 0.
  virtual int32_t ReadValue(RegistryRoot root, const char* subkey, const char* name, uint32_t* type,
                            uint8_t* data, uint32_t* size) = 0;

  // Reads a text value (REG_SZ) into text. kRegistryNotFound when it is not
  // there, kRegistryInvalidData when it is of another type or too long.
  virtual int32_t ReadString(RegistryRoot root, const char* subkey, const char* name,
                             std::string* text) = 0;

  // Why none of the values could be used, to be logged once; empty when they could.
  virtual std::string Unusable() const { return {}; }
};

// The system's own; the caller owns it and lends it to what uses it.
std::unique_ptr<Registry> CreateSystemRegistry();

}  // namespace platform
