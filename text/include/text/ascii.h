#pragma once

// ASCII text rules shared by every layer: settings names, INI keys and HTTP
// tokens compare without case, and numbers are ASCII digits only.

#include <string_view>

namespace text {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal but for the case of ASCII letters.
inline bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// The text without the given characters at either end; when none is left,
// empty but still pointing into the text, as callers may copy from it.
inline std::string_view Trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

}  // namespace text
