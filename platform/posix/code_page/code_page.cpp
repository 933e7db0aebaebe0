#include "platform/code_page.h"

#include <string>
#include <string_view>

#include "text/utf.h"

// The ANSI code page here is UTF-8. Ill-formed input becomes U+FFFD, as the
// Windows conversions do without their strict flag.
namespace platform {
namespace {

template <typename Char>
int Deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
  int needed = static_cast<int>(converted.size()) + 1;
  if (capacity == 0) return needed;
  if (needed > capacity) return 0;
  converted.copy(out, converted.size());
  out[converted.size()] = Char();
  return needed;
}

}  // namespace

int MultiByteToWide(const char* text, char16_t* out, int outCount) {
  std::u16string converted;
  for (std::string_view rest(text); !rest.empty();) {
    text::Utf8Character character = text::FirstUtf8Character(rest);
    text::AppendUtf16(character.wellFormed ? character.codePoint : text::kReplacementCharacter,
                      converted);
    rest.remove_prefix(character.wellFormed ? character.length : character.illFormedLength);
  }
  return Deliver(converted, out, outCount);
}

int WideToMultiByte(const char16_t* text, char* out, int outSize) {
  std::string converted;
  for (std::u16string_view rest(text); !rest.empty();) {
    text::Utf16Character character = text::FirstUtf16Character(rest);
    text::AppendUtf8(character.codePoint, converted);
    rest.remove_prefix(character.length);
  }
  return Deliver(converted, out, outSize);
}

}  // namespace platform
