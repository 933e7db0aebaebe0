#include "platform/ansi_text.h"

#include "text/utf.h"

namespace platform {

// UTF-8: step back over continuation bytes to the start of the character that
// the budget cuts, and leave that character out when it does not end in time.
size_t WholeCharacterPrefix(const char* text, size_t length, size_t budget) {
  if (budget >= length) return length;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t start = budget;
  while (start > 0 && (byte(start) & 0xC0) == 0x80 && budget - start < 3) --start;
  if (start == budget) return budget;
  unsigned char lead = byte(start);
  size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return start + size <= budget ? start + size : start;
}

AnsiCharacter FirstAnsiCharacter(std::string_view bytes) {
  text::Utf8Character character = text::FirstUtf8Character(bytes);
  return {character.length, character.wellFormed && !text::IsControlCharacter(character.codePoint)};
}

}  // namespace platform
