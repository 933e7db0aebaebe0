#pragma once

#include <cstddef>
#include <string_view>

// The columns a terminal gives well-formed UTF-8: two for each East Asian wide
// or fullwidth character, one for any other.
size_t DisplayWidth(std::string_view text);
