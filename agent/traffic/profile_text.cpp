#include "profile_text.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t kFirstSectionSize = 4096;
constexpr uint32_t kLargestSectionSize = 1048576;
constexpr uint32_t kFirstStringSize = 256;
constexpr uint32_t kLargestStringSize = 65536;
constexpr uint32_t kGrowth = 16;

}  // namespace

std::optional<std::string> ProfileText::Read(const char* section, const char* key,
                                             const char* defaultText, const std::string& file) {
  std::string buffer;
  for (uint32_t size = kFirstStringSize; size <= kLargestStringSize; size *= kGrowth) {
    buffer.assign(size, '\0');
    uint32_t length =
        files_.GetString(section, key, defaultText, buffer.data(), size, file.c_str());
    if (length < size - 1) {
      buffer.resize(length);
      return buffer;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ProfileText::Entries(const char* section, const std::string& file) {
  std::string block;
  for (uint32_t size = kFirstSectionSize; size <= kLargestSectionSize; size *= kGrowth) {
    block.assign(size, '\0');
    uint32_t length = files_.GetSection(section, block.data(), size, file.c_str());
    if (length < size - 2) break;
  }
  // Each entry ends in NUL, the list in an extra one.
  std::vector<std::string> entries;
  for (const char* entry = block.c_str(); *entry; entry += std::strlen(entry) + 1)
    entries.emplace_back(entry);
  return entries;
}

bool ProfileText::Write(const char* section, const char* key, const std::string& value,
                        const std::string& file) {
  return files_.WriteString(section, key, value.c_str(), file.c_str());
}

bool ProfileText::Delete(const char* section, const char* key, const std::string& file) {
  return files_.WriteString(section, key, nullptr, file.c_str());
}
