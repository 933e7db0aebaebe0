#include "json_text.h"

#include <charconv>

#include "text/utf.h"

namespace {

// Escapes what JSON requires, and DEL and the C1 controls, which a terminal
// showing the text would obey; returns false for a character to copy as is.
bool AppendEscape(std::string& out, char32_t c) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
    return true;
  }
  if (c >= 0x20 && (c < 0x7F || c > 0x9F)) return false;
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
  out += '"';
  for (std::u16string_view rest = text; !rest.empty();) {
    text::Utf16Character character = text::FirstUtf16Character(rest);
    if (!AppendEscape(out, character.codePoint)) text::AppendUtf8(character.codePoint, out);
    rest.remove_prefix(character.length);
  }
  out += '"';
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 are parts of UTF-8 characters, not C1 controls.
    if (byte >= 0x80 || !AppendEscape(out, byte)) out += c;
  }
  out += '"';
}

void AppendJsonNumber(std::string& out, int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
