#include "file_helpers.h"

#include <cstdlib>
#include <cstring>

#include "platform/program_files.h"

namespace {

constexpr uint32_t kFirstSectionSize = 4096;
constexpr uint32_t kLargestSectionSize = 1048576;
constexpr uint32_t kFirstStringSize = 256;
constexpr uint32_t kLargestStringSize = 65536;
constexpr uint32_t kGrowth = 16;

std::string& ModuleDirectoryCache() {
  static std::string cache;
  return cache;
}

}  // namespace

bool FileExists(const char* path) { return platform::PathExists(path); }

const std::string& ModuleDirectory() {
  std::string& cache = ModuleDirectoryCache();
  if (cache.empty()) cache = platform::ProgramDirectory();
  return cache;
}

char* ModulePathToBuffer(char* destination, size_t size, const char* fileName) {
  if (size == 0) return destination;
  const std::string& directory = ModuleDirectory();
  size_t used = std::min(directory.size(), size - 1);
  std::memcpy(destination, directory.data(), used);
  size_t added = std::min(std::strlen(fileName), size - 1 - used);
  std::memcpy(destination + used, fileName, added);
  destination[used + added] = '\0';
  return destination;
}

std::string ModulePath(const char* fileName) { return ModuleDirectory() + fileName; }

HeapText ReadProfileSection(platform::ProfileFiles& files, const char* section, const char* file) {
  HeapText block;
  for (uint32_t size = kFirstSectionSize; size <= kLargestSectionSize; size *= kGrowth) {
    block.reset();
    block.reset(static_cast<char*>(std::malloc(size)));
    if (!block) return block;
    uint32_t length = files.GetSection(section, block.get(), size, file);
    if (length < size - 2) break;
  }
  return block;
}

void ReadProfileString(platform::ProfileFiles& files, const char* section, const char* key,
                       const char* defaultText, std::string& destination, const char* file) {
  char firstBuffer[kFirstStringSize];
  HeapText heapBuffer;
  char* buffer = firstBuffer;
  for (uint32_t size = kFirstStringSize;;) {
    uint32_t length = files.GetString(section, key, defaultText, buffer, size, file);
    if (length < size - 1) {
      destination.assign(buffer, length);
      return;
    }
    size *= kGrowth;
    if (size > kLargestStringSize) return;
    heapBuffer.reset();
    heapBuffer.reset(static_cast<char*>(std::malloc(size)));
    if (!heapBuffer) return;
    buffer = heapBuffer.get();
  }
}

uint32_t ReadRegistryDword(platform::Registry& registry, platform::RegistryRoot root,
                           const char* subkey, const char* name, uint32_t defaultValue) {
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  uint32_t type = 0;
  if (registry.ReadValue(root, subkey, name, &type, data, &size) != platform::kRegistrySuccess)
    return defaultValue;
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}
