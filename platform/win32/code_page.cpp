#include "platform/code_page.h"

#include <windows.h>

namespace platform {

int MultiByteToWide(const char* text, char16_t* out, int outCount) {
  return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, reinterpret_cast<wchar_t*>(out),
                             outCount);
}

int WideToMultiByte(const char16_t* text, char* out, int outSize) {
  return WideCharToMultiByte(GetACP(), 0, reinterpret_cast<const wchar_t*>(text), -1, out, outSize,
                             nullptr, nullptr);
}

}  // namespace platform
