#include "platform/ansi_text.h"

#include <windows.h>

namespace platform {

size_t WholeCharacterPrefix(const char* text, size_t length, size_t budget) {
  if (budget >= length) return length;
  size_t at = 0;
  while (at < budget) {
    size_t size = IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < length ? 2 : 1;
    if (at + size > budget) break;
    at += size;
  }
  return at;
}

}  // namespace platform
