#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Bytes in steps of 10^3 (B, kB, MB, GB, TB), three digits cut toward zero:
// "999 B", "1.23 kB", "12.3 MB", "123 GB".
std::string FormatBytes(int64_t bytes);

// A limit written as digits with an optional fraction and an optional unit
// B, kB, MB, GB or TB in any case ("2TB", "1.5 tb", "800000"); none for any
// other text or a count past 2^63 - 1.
std::optional<int64_t> ParseByteLimit(std::string_view text);
