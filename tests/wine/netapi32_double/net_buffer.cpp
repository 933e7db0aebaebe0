#include "net_buffer.h"

#include <windows.h>

#include <cstdint>

namespace {

constexpr uint32_t kLiveMark = 0x4E455442;  // "NETB"

// 16 bytes keep the records after it aligned for any field they hold.
struct alignas(16) Header {
  uint32_t mark;
};

}  // namespace

void* AllocateNetBuffer(size_t size) {
  auto* header =
      static_cast<Header*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Header) + size));
  if (!header) return nullptr;
  header->mark = kLiveMark;
  return header + 1;
}

bool FreeNetBuffer(void* buffer) {
  Header* header = static_cast<Header*>(buffer) - 1;
  // Only the process heap's own live blocks may be looked into; a freed one fails here.
  if (!HeapValidate(GetProcessHeap(), 0, header) || header->mark != kLiveMark) return false;
  header->mark = 0;  // a block that reuses this place is not taken for it
  return HeapFree(GetProcessHeap(), 0, header) != 0;
}
