/*
 * Decodes the UTF-8 name into UTF-16, turning each byte that begins no character into the unit
 * 0xDC00 plus that byte, lets AppendEscapedName escape the units, then encodes the result back to
 * UTF-8.
 */
#include "terminal_name.h"

#include "agent/traffic/name_escape.h"
#include "text/utf.h"

std::string TerminalName(std::string_view name) {
  std::u16string units;
  while (!name.empty()) {
    text::Utf8Character character = text::FirstUtf8Character(name);
    if (character.wellFormed) {
      text::AppendUtf16(character.codePoint, units);
      name.remove_prefix(character.length);
    } else {
      // The escapes' stand-in for a byte of a name that is not UTF-8.
      units += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name.front()));
      // Only one byte is skipped, so a well-formed character right after it still decodes; byte
      // 0xFF, for example, becomes unit 0xDCFF.
      name.remove_prefix(1);
    }
  }
  std::u16string escaped;
  AppendEscapedName(units, escaped);
  std::string out;
  for (std::u16string_view rest = escaped; !rest.empty();) {
    text::Utf16Character character = text::FirstUtf16Character(rest);
    text::AppendUtf8(character.codePoint, out);
    rest.remove_prefix(character.length);
  }
  return out;
}
