#pragma once

#include <cstdint>

// A TCP port that nothing listens on just now, on IPv6 and IPv4 alike; 0 when
// none could be found.
uint16_t FreePort();
