#include "platform/code_page.h"

#include <windows.h>

namespace platform {

// Each conversion asks for the size first; an empty text is no call, as
// Windows refuses a length of 0.

std::optional<std::u16string> AnsiToWide(std::string_view text) {
  if (text.empty()) return std::u16string();
  int length = static_cast<int>(text.size());
  int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), length, nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::u16string wide(static_cast<size_t>(count), u'\0');
  if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), length,
                          reinterpret_cast<wchar_t*>(wide.data()), count) != count)
    return std::nullopt;
  return wide;
}

std::optional<std::string> WideToAnsi(std::u16string_view text) {
  if (text.empty()) return std::string();
  int length = static_cast<int>(text.size());
  const wchar_t* units = reinterpret_cast<const wchar_t*>(text.data());
  UINT codePage = GetACP();
  int size = WideCharToMultiByte(codePage, 0, units, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string narrow(static_cast<size_t>(size), '\0');
  if (WideCharToMultiByte(codePage, 0, units, length, narrow.data(), size, nullptr, nullptr) !=
      size)
    return std::nullopt;
  return narrow;
}

}  // namespace platform
