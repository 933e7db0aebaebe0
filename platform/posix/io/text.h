#pragma once

#include <charconv>
#include <optional>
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

}  // namespace platform::posix
