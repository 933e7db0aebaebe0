#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Pieces of JSON text, written by hand: the cross build has no JSON library.

// The name as a JSON string, quotes included, in UTF-8. Quote, backslash and
// controls are escaped; a lone surrogate, which no UTF-8 can carry (the Linux
// backend's stand-in for a byte of a name that is not UTF-8), becomes U+FFFD.
void AppendJsonString(std::string& out, std::u16string_view text);

// Text of our own, UTF-8 already, as a JSON string.
void AppendJsonString(std::string& out, std::string_view text);

void AppendJsonNumber(std::string& out, int64_t value);
