#include "html_text.h"

#include <cstdio>

#include "text/utf.h"

namespace {

bool ShownAsCode(char32_t point) {
  return text::IsControlCharacter(point) || point == 0x061C || point == 0x200E || point == 0x200F ||
         (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
  while (!text.empty()) {
    text::Utf8Character character = text::FirstUtf8Character(text);
    // Bytes that end inside a character are one ill-formed sequence.
    size_t length = character.wellFormed ? character.length : character.illFormedLength;
    char32_t point = character.codePoint;
    if (!character.wellFormed) {
      text::AppendUtf8(text::kReplacementCharacter, out);
    } else if (ShownAsCode(point)) {
      char code[16];
      std::snprintf(code, sizeof code, "[U+%04X]", static_cast<unsigned>(point));
      out += code;
    } else if (point == '&') {
      out += "&amp;";
    } else if (point == '<') {
      out += "&lt;";
    } else if (point == '>') {
      out += "&gt;";
    } else if (point == '"') {
      out += "&quot;";
    } else if (point == '\'') {
      out += "&#39;";
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

std::string HtmlText(std::string_view text) {
  std::string out;
  AppendHtmlText(out, text);
  return out;
}
