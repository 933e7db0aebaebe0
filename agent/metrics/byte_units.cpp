/*
 * Formats a signed byte count with decimal units and three significant digits, moving up a unit
 * when rounding reaches 1000.
 */
#include "byte_units.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::array<const char*, 5> kUnits = {"B", "kB", "MB", "GB", "TB"};

// value / divisor, rounded half up.
unsigned long long Rounded(unsigned long long value, unsigned long long divisor) {
  // The remainder is compared with what is left of the divisor rather than adding divisor / 2, so
  // a value near the top cannot overflow. 15 over 10 gives 2, and 14 over 10 gives 1.
  return value / divisor + (value % divisor >= divisor - value % divisor);
}

}  // namespace

std::string ByteUnitsText(int64_t bytes) {
  const char* sign = bytes < 0 ? "-" : "";
  unsigned long long magnitude =
      bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  char text[48];
  if (magnitude < 1000) {
    std::snprintf(text, sizeof text, "%s%llu B", sign, magnitude);
    return text;
  }
  // Three significant digits, rounded half up; the next unit once they would
  // round to 1000.
  unsigned long long hundredth = 10;
  // hundredth is the divisor that gives hundredths of the unit: 10 for kB and 10000 for MB.
  // Example 999500: 999.50, 999.5 and 999 kB all round to 1000, so the loop moves on and gives
  // "1.00 MB".
  for (size_t unit = 1;; ++unit, hundredth *= 1000) {
    unsigned long long hundredths = Rounded(magnitude, hundredth);
    if (hundredths < 1000) {
      std::snprintf(text, sizeof text, "%s%llu.%02llu %s", sign, hundredths / 100, hundredths % 100,
                    kUnits[unit]);
    } else if (Rounded(magnitude, hundredth * 10) < 1000) {
      unsigned long long tenths = Rounded(magnitude, hundredth * 10);
      std::snprintf(text, sizeof text, "%s%llu.%llu %s", sign, tenths / 10, tenths % 10,
                    kUnits[unit]);
    } else if (Rounded(magnitude, hundredth * 100) < 1000 || unit + 1 == kUnits.size()) {
      std::snprintf(text, sizeof text, "%s%llu %s", sign, Rounded(magnitude, hundredth * 100),
                    kUnits[unit]);
    } else {
      continue;
    }
    return text;
  }
}
