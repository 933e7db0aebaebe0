#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

// The whole text as a number; nothing when it holds anything else.
template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text without the given characters at either end.
std::string_view Trim(std::string_view text, std::string_view blanks);

// Appends a code point as UTF-16: one unit, or a surrogate pair past U+FFFF.
inline void AppendUtf16(char32_t codePoint, std::u16string& out) {
  if (codePoint < 0x10000) {
    out += static_cast<char16_t>(codePoint);
    return;
  }
  codePoint -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (codePoint >> 10));
  out += static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
}

}  // namespace platform::posix
