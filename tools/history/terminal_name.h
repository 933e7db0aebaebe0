#pragma once

#include <string>
#include <string_view>

// A UTF-8 name made safe for a terminal with the report's escapes (see
// agent/traffic/name_escape.h); a byte that begins no character is written \xHH.
std::string TerminalName(std::string_view name);
