#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

struct Utf8Character {
  size_t length = 0;  // bytes taken; 0 when the bytes end inside a character
  char32_t codePoint = 0;
  bool wellFormed = false;  // else length is 1: a byte that begins no character
};

// The first character of bytes. Overlong forms, surrogates and values past
// U+10FFFF are no characters, as in Unicode's table of well-formed sequences.
inline Utf8Character FirstUtf8Character(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true};
  size_t extra;
  char32_t codePoint;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, 0, false};
  }
  for (size_t i = 1; i <= extra; ++i) {
    if (i >= bytes.size()) return {};
    if (byte(i) < low || byte(i) > high) return {1, 0, false};
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {extra + 1, codePoint, true};
}

// C0 and C1 controls and DEL: what a terminal may take as a command.
inline bool IsControlCharacter(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace platform
