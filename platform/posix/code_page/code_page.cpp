#include "platform/code_page.h"

#include "text/utf.h"

// The ANSI code page here is UTF-8. Ill-formed input becomes U+FFFD, as the
// Windows conversions do without their strict flag.
namespace platform {

std::optional<std::u16string> AnsiToWide(std::string_view text) {
  std::u16string converted;
  for (std::string_view rest = text; !rest.empty();) {
    text::Utf8Character character = text::FirstUtf8Character(rest);
    text::AppendUtf16(character.wellFormed ? character.codePoint : text::kReplacementCharacter,
                      converted);
    rest.remove_prefix(character.wellFormed ? character.length : character.illFormedLength);
  }
  return converted;
}

std::optional<std::string> WideToAnsi(std::u16string_view text) {
  std::string converted;
  for (std::u16string_view rest = text; !rest.empty();) {
    text::Utf16Character character = text::FirstUtf16Character(rest);
    text::AppendUtf8(character.codePoint, converted);
    rest.remove_prefix(character.length);
  }
  return converted;
}

}  // namespace platform
