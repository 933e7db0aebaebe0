#include "fake_profile_files.h"

#include <algorithm>
#include <cstring>

namespace platform {

uint32_t FakeProfileFiles::GetSection(const char* section, char* buffer, uint32_t size,
                                      const char* file) {
  requestedSizes.push_back(size);
  std::string list;
  for (const auto& [key, value] : files[file][section]) list += key + "=" + value + '\0';
  if (size < 2) return 0;
  if (list.size() + 2 > size) {
    memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
  }
  memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  return static_cast<uint32_t>(list.size());
}

uint32_t FakeProfileFiles::GetString(const char* section, const char* key, const char* defaultText,
                                     char* buffer, uint32_t size, const char* file) {
  requestedSizes.push_back(size);
  std::string text = defaultText ? defaultText : "";
  for (const auto& [name, value] : files[file][section])
    if (name == key) text = value;
  uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(text.size()), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

bool FakeProfileFiles::WriteString(const char* section, const char* key, const char* value,
                                   const char* file) {
  Section& entries = files[file][section];
  auto found = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (!value) {
    if (found != entries.end()) entries.erase(found);
  } else if (found != entries.end()) {
    found->second = value;
  } else {
    entries.emplace_back(key, value);
  }
  return true;
}

}  // namespace platform
