#pragma once

#include <cstdint>

namespace platform {

// A 64-bit counter of the server statistics from its two unsigned halves:
// high × 2^32 + low, wrapping into the signed range as byte counts do.
inline int64_t JoinHalves(uint32_t low, uint32_t high) {
  return static_cast<int64_t>((uint64_t{high} << 32) | low);
}

}  // namespace platform
