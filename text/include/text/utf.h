#pragma once

// UTF-8 and UTF-16, decoded and encoded once for every layer. Ill-formed
// input is never a character: each user says what stands for it.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The character that a high and a low surrogate stand for together.
inline char32_t FromSurrogates(char16_t high, char16_t low) {
  return 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (low - 0xDC00);
}

struct Utf8Character {
  size_t length = 0;  // bytes taken; 0 when the bytes end inside a character
  char32_t codePoint = 0;
  bool wellFormed = false;  // else length is 1: a byte that begins no character
  // Ill-formed: the longest start of a character the bytes hold (at least 1;
  // all of them when they end inside one), which Windows' conversions replace
  // with one U+FFFD.
  size_t illFormedLength = 0;
};

// The first character of bytes. Overlong forms, surrogates and values past
// U+10FFFF are no characters, as in Unicode's table of well-formed sequences.
inline Utf8Character FirstUtf8Character(std::string_view bytes) {
  if (bytes.empty()) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead, true, 0};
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
    return {1, 0, false, 1};
  }
  for (size_t i = 1; i <= extra; ++i) {
    if (i >= bytes.size()) return {0, 0, false, bytes.size()};
    if (byte(i) < low || byte(i) > high) return {1, 0, false, i};
    codePoint = codePoint << 6 | (byte(i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {extra + 1, codePoint, true, 0};
}

struct Utf16Character {
  size_t length = 0;       // units taken
  char32_t codePoint = 0;  // U+FFFD for a surrogate without its other half
};

// The first character of units, which are not empty.
inline Utf16Character FirstUtf16Character(std::u16string_view units) {
  char16_t unit = units[0];
  if (IsHighSurrogate(unit) && units.size() > 1 && IsLowSurrogate(units[1]))
    return {2, FromSurrogates(unit, units[1])};
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return {1, kReplacementCharacter};
  return {1, unit};
}

inline void AppendUtf8(char32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// One unit, or a surrogate pair past U+FFFF.
inline void AppendUtf16(char32_t codePoint, std::u16string& out) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
    return;
  }
  codePoint -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
  out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

// C0 and C1 controls and DEL: what a terminal may take as a command.
inline bool IsControlCharacter(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

}  // namespace text
