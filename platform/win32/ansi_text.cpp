#include "platform/ansi_text.h"

#include <windows.h>

#include "text/utf.h"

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

AnsiCharacter FirstAnsiCharacter(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (GetACP() == CP_UTF8) {
    text::Utf8Character character = text::FirstUtf8Character(bytes);
    return {character.length,
            character.wellFormed && !text::IsControlCharacter(character.codePoint)};
  }
  size_t length = IsDBCSLeadByte(static_cast<BYTE>(bytes[0])) ? 2 : 1;
  if (bytes.size() < length) return {};
  wchar_t wide[2];
  int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(),
                                  static_cast<int>(length), wide, 2);
  if (count != 1) return {1, false};
  return {length, !text::IsControlCharacter(wide[0])};
}

}  // namespace platform
