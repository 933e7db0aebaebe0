#include "file_server/lists/lenient_json.h"

#include <cstdint>

#include "text/utf.h"

namespace platform::posix {
namespace {

// Deep enough for smbstatus (about 5 levels); counts the containers around one.
constexpr int kMaxDepth = 64;

// U+FFFE, a noncharacter: before a byte that is no UTF-8 (as U+0080 to U+00FF),
// and twice for itself.
constexpr std::string_view kMark = "\xEF\xBF\xBE";
constexpr char32_t kMarkCodePoint = 0xFFFE;

std::optional<uint32_t> Hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  uint32_t unit = 0;
  for (char c : text.substr(0, 4)) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    unit = unit << 4 | digit;
  }
  return unit;
}

void AppendUnitEscape(uint32_t unit, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[unit >> shift & 0xF]);
}

// An escape's unit: four hexadecimal digits, so within UTF-16's.
bool IsHighSurrogate(uint32_t unit) { return text::IsHighSurrogate(static_cast<char16_t>(unit)); }
bool IsLowSurrogate(uint32_t unit) { return text::IsLowSurrogate(static_cast<char16_t>(unit)); }

// The escape at the start of text, as the strict parser should see it; the
// bytes taken. What is no valid escape goes on for the parser to refuse.
size_t CopyEscape(std::string_view text, std::string& out) {
  std::optional<uint32_t> unit;
  if (text.size() < 2 || text[1] != 'u' || !(unit = Hex4(text.substr(2)))) {
    size_t taken = std::min<size_t>(text.size(), 2);
    out.append(text.substr(0, taken));
    return taken;
  }
  if (IsHighSurrogate(*unit) && text.substr(6, 2) == "\\u") {
    std::optional<uint32_t> low = Hex4(text.substr(8));
    if (low && IsLowSurrogate(*low)) {
      out.append(text.substr(0, 12));
      return 12;
    }
  }
  if (IsHighSurrogate(*unit) || IsLowSurrogate(*unit)) {
    AppendUnitEscape(text::kReplacementCharacter, out);
  } else {
    out.append(text.substr(0, 6));
    if (*unit == kMarkCodePoint) out.append(text.substr(0, 6));
  }
  return 6;
}

// How many bytes from the start of a string's body the strict parser takes as
// they are: printable ASCII but for the quote and the backslash.
size_t PlainRun(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= 0x20 && text[n] < 0x7F && text[n] != '"' && text[n] != '\\')
    ++n;
  return n;
}

// One character of a string's body, or a byte that begins none; the bytes taken.
size_t CopyCharacter(std::string_view text, std::string& out) {
  text::Utf8Character character = text::FirstUtf8Character(text);
  if (!character.wellFormed) {
    // The byte as the code point of its value, which is always two bytes of UTF-8.
    auto byte = static_cast<unsigned char>(text[0]);
    out += kMark;
    out += static_cast<char>(0xC0 | byte >> 6);
    out += static_cast<char>(0x80 | (byte & 0x3F));
    return 1;
  }
  if (character.codePoint < 0x20) {
    AppendUnitEscape(character.codePoint, out);
  } else {
    out.append(text.substr(0, character.length));
    if (character.codePoint == kMarkCodePoint) out += kMark;
  }
  return character.length;
}

}  // namespace

std::optional<std::string> StrictJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (inString && c == '\\') {
      i += CopyEscape(text.substr(i), out);
    } else if (inString && c != '"') {
      size_t plain = PlainRun(text.substr(i));
      out.append(text.substr(i, plain));
      i += plain ? plain : CopyCharacter(text.substr(i), out);
    } else {
      if (c == '"') {
        inString = !inString;
      } else if (c == '{' || c == '[') {
        if (depth++ > kMaxDepth) return std::nullopt;
      } else if (c == '}' || c == ']') {
        --depth;
      }
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::string RawString(std::string_view decoded) {
  std::string out;
  out.reserve(decoded.size());
  size_t i = 0;
  while (i < decoded.size()) {
    size_t mark = decoded.find(kMark, i);
    if (mark == std::string_view::npos) break;
    out.append(decoded.substr(i, mark - i));
    std::string_view next = decoded.substr(mark + kMark.size());
    if (next.starts_with(kMark)) {
      out += kMark;
      i = mark + 2 * kMark.size();
      continue;
    }
    text::Utf8Character byte = text::FirstUtf8Character(next);
    if (byte.wellFormed && byte.codePoint >= 0x80 && byte.codePoint <= 0xFF) {
      out.push_back(static_cast<char>(byte.codePoint));
      i = mark + kMark.size() + byte.length;
      continue;
    }
    out += kMark;
    i = mark + kMark.size();
  }
  if (i < decoded.size()) out.append(decoded.substr(i));
  return out;
}

}  // namespace platform::posix
