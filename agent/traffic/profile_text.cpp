#include "profile_text.h"

#include <cstdlib>

namespace {

constexpr uint32_t kFirstSectionSize = 4096;
constexpr uint32_t kLargestSectionSize = 1048576;
constexpr uint32_t kFirstStringSize = 256;
constexpr uint32_t kLargestStringSize = 65536;
constexpr uint32_t kGrowth = 16;

}  // namespace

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
