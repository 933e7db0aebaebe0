#pragma once

#include <cstdint>
#include <string_view>

namespace platform::posix {

// The byte counters of `smbstatus -P`.
struct ProfileBytes {
  uint64_t sent = 0;      // the sum of the `*_outbytes:` lines
  uint64_t received = 0;  // the sum of the `*_inbytes:` lines
  bool found = false;     // at least one such line
};
ProfileBytes ParseProfileBytes(std::string_view text);

}  // namespace platform::posix
