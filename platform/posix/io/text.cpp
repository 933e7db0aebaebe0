#include "io/text.h"

namespace platform::posix {

std::string_view Trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  // Empty, but still pointing into the text, as callers may copy from it.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

}  // namespace platform::posix
