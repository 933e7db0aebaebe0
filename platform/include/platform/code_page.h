#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Conversions between the ANSI code page and UTF-16, the wide text of every
// platform. Nothing when the system cannot convert the text.
std::optional<std::u16string> AnsiToWide(std::string_view text);
std::optional<std::string> WideToAnsi(std::u16string_view text);

}  // namespace platform
