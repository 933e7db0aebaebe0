#pragma once

namespace platform {

// Conversions between the ANSI code page and UTF-16 for NUL-terminated texts.
// With a capacity of 0 they return the count needed, terminator included;
// otherwise the count written, or 0 when it does not fit.
int MultiByteToWide(const char* text, char16_t* out, int outCount);
int WideToMultiByte(const char16_t* text, char* out, int outSize);

}  // namespace platform
