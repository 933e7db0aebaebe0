#pragma once

#include <cstddef>

namespace platform {

// The longest prefix of text[0, length) of at most budget bytes that does not
// end inside a multibyte character of the ANSI code page.
size_t WholeCharacterPrefix(const char* text, size_t length, size_t budget);

}  // namespace platform
