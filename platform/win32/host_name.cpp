/*
 * Returns the computer's NetBIOS name converted from UTF-16 to UTF-8, or an empty string when
 * Windows cannot report it.
 */
#include "platform/host_name.h"

#include <windows.h>

#include "text/utf.h"

namespace platform {

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &length)) return {};
  std::string result;
  // length now counts characters without the terminator; each step decodes one character, a
  // surrogate pair or a single unit, and drops the units it used.
  std::u16string_view units(reinterpret_cast<const char16_t*>(name), length);
  while (!units.empty()) {
    text::Utf16Character character = text::FirstUtf16Character(units);
    text::AppendUtf8(character.codePoint, result);
    units.remove_prefix(character.length);
  }
  return result;
}

}  // namespace platform
