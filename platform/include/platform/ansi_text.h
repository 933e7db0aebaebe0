#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The longest prefix of text[0, length) of at most budget bytes that does not
// end inside a multibyte character of the ANSI code page.
size_t WholeCharacterPrefix(const char* text, size_t length, size_t budget);

struct AnsiCharacter {
  size_t length = 0;       // bytes taken; 0 when the bytes end inside a character
  bool printable = false;  // else a control character, or a byte that begins none (length 1)
};

// The first character of bytes in the ANSI code page.
AnsiCharacter FirstAnsiCharacter(std::string_view bytes);

}  // namespace platform
