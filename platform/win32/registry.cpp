/*
 * Reads numbers and strings from values under HKEY_LOCAL_MACHINE, turning Win32 status codes into
 * the program's failure kinds with the code in the message.
 */
#include "platform/registry.h"

#include <windows.h>

#include <string>

namespace platform {
namespace {

Failure FailureOf(LONG status) {
  if (status == ERROR_FILE_NOT_FOUND) return Failure::kMissing;
  // A value larger than its buffer or of the wrong type is unusable rather than a system fault.
  if (status == ERROR_MORE_DATA || status == ERROR_UNSUPPORTED_TYPE) return Failure::kUnusable;
  return Failure::kSystem;
}

template <class T>
Result<T> Failed(LONG status) {
  return {FailureOf(status), "Windows error " + std::to_string(status)};
}

// The settings are the machine's, under HKEY_LOCAL_MACHINE.
class Win32Registry final : public Registry {
 public:
  Result<uint32_t> ReadNumber(std::string_view key, std::string_view name) override {
    HKEY opened = nullptr;
    LONG status =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, std::string(key).c_str(), 0, KEY_ALL_ACCESS, &opened);
    if (status != ERROR_SUCCESS) return Failed<uint32_t>(status);
    // At most four bytes are accepted; a larger value gives ERROR_MORE_DATA, a shorter one leaves
    // the remaining bytes zero.
    BYTE data[4] = {};
    DWORD size = sizeof data;
    status = RegQueryValueExA(opened, std::string(name).c_str(), nullptr, nullptr, data, &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS) return Failed<uint32_t>(status);
    // The bytes are assembled little-endian, as a REG_DWORD is stored, e.g. 01 02 00 00 gives
    // 0x201.
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  }

  Result<std::string> ReadText(std::string_view key, std::string_view name) override {
    // RegGetValue terminates what it reads, which RegQueryValueEx does not promise.
    char buffer[kRegistryStringLimit];
    DWORD size = sizeof buffer;
    // RRF_RT_REG_SZ accepts only string values; any other type gives ERROR_UNSUPPORTED_TYPE and so
    // kUnusable, and a string too long for the buffer gives ERROR_MORE_DATA.
    LONG status = RegGetValueA(HKEY_LOCAL_MACHINE, std::string(key).c_str(),
                               std::string(name).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
    if (status != ERROR_SUCCESS) return Failed<std::string>(status);
    return std::string(buffer);
  }
};

}  // namespace

std::unique_ptr<Registry> CreateSystemRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace platform
