#include "name_escape.h"

#include "text/utf.h"

namespace {

using text::FromSurrogates;
using text::IsHighSurrogate;
using text::IsLowSurrogate;

constexpr char16_t kDigits[] = u"0123456789abcdef";

bool IsHexDigit(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f') ||
         (unit >= u'A' && unit <= u'F');
}

bool HexDigitsAt(std::u16string_view text, size_t at, size_t count) {
  if (text.size() < at + count) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!IsHexDigit(text[i])) return false;
  return true;
}

// Units from `at` that a reader takes as one escape: 0 when none starts there.
size_t EscapeLengthAt(std::u16string_view text, size_t at) {
  if (text[at] != u'\\' || at + 1 >= text.size()) return 0;
  char16_t kind = text[at + 1];
  if (kind == u'\\') return 2;
  if ((kind == u'x' || kind == u'X') && HexDigitsAt(text, at + 2, 2)) return 4;
  if ((kind == u'u' || kind == u'U') && HexDigitsAt(text, at + 2, 4)) return 6;
  return 0;
}

bool IsLoneSurrogate(std::u16string_view name, size_t at) {
  char16_t unit = name[at];
  if (IsHighSurrogate(unit)) return at + 1 >= name.size() || !IsLowSurrogate(name[at + 1]);
  return IsLowSurrogate(unit) && (at == 0 || !IsHighSurrogate(name[at - 1]));
}

// The character that the unit at `at` is part of, either half of a pair.
char32_t CharacterAt(std::u16string_view name, size_t at) {
  char16_t unit = name[at];
  if (IsHighSurrogate(unit) && at + 1 < name.size() && IsLowSurrogate(name[at + 1]))
    return FromSurrogates(unit, name[at + 1]);
  if (IsLowSurrogate(unit) && at > 0 && IsHighSurrogate(name[at - 1]))
    return FromSurrogates(name[at - 1], unit);
  return unit;
}

struct CharacterRange {
  char32_t first;
  char32_t last;
};

// Unicode's format characters (Cf) and the line and paragraph separators
// (Zl, Zp): invisible, or reordering or breaking the text around them, so a
// name holding one can pass for another.
constexpr CharacterRange kFormatAndSeparators[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsFormatOrSeparator(char32_t character) {
  for (const CharacterRange& range : kFormatAndSeparators)
    if (character >= range.first && character <= range.last) return true;
  return false;
}

bool NeedsEscape(std::u16string_view name, size_t at) {
  char16_t unit = name[at];
  return text::IsControlCharacter(unit) || IsLoneSurrogate(name, at) ||
         IsFormatOrSeparator(CharacterAt(name, at));
}

// Whether a backslash of the name would be read, with what follows it, as an escape.
bool NeedsDoubling(std::u16string_view name, size_t at) {
  if (at + 1 >= name.size()) return false;
  return name[at + 1] == u'\\' || NeedsEscape(name, at + 1) || EscapeLengthAt(name, at) != 0;
}

void AppendHex(char16_t value, int digits, std::u16string& out) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void AppendEscape(std::u16string_view name, size_t at, std::u16string& out) {
  char16_t unit = name[at];
  const bool carriedByte = unit >= 0xDC80 && unit <= 0xDCFF && IsLoneSurrogate(name, at);
  if (unit < 0x20 || unit == 0x7F || carriedByte) {
    out += u"\\x";
    AppendHex(static_cast<char16_t>(unit & 0xFF), 2, out);
  } else {
    out += u"\\u";
    AppendHex(unit, 4, out);
  }
}

}  // namespace

void AppendEscapedName(std::u16string_view name, std::u16string& out) {
  for (size_t at = 0; at < name.size(); ++at) {
    char16_t unit = name[at];
    if (NeedsEscape(name, at)) {
      AppendEscape(name, at, out);
      continue;
    }
    out += unit;
    if (unit == u'\\' && NeedsDoubling(name, at)) out += u'\\';
  }
}

size_t WholeEscapePrefix(std::u16string_view escaped, size_t budget) {
  size_t at = 0;
  while (at < escaped.size()) {
    size_t length = EscapeLengthAt(escaped, at);
    if (length == 0) {
      bool pair = IsHighSurrogate(escaped[at]) && at + 1 < escaped.size() &&
                  IsLowSurrogate(escaped[at + 1]);
      length = pair ? 2 : 1;
    }
    if (at + length > budget) break;
    at += length;
  }
  return at;
}
