/*
 * Formats signed byte counts with decimal units up to TB, and parses limits such as "1.5 GB" back
 * to bytes; in both, a unit's position in kUnits gives its power of 1000.
 */
#include "byte_units.h"

#include <array>
#include <cstdio>

#include "text/ascii.h"

namespace {

constexpr std::array<const char*, 5> kUnits = {"B", "kB", "MB", "GB", "TB"};
constexpr int64_t kMost = INT64_MAX;

}  // namespace

std::string FormatBytes(int64_t bytes) {
  // Negated in unsigned arithmetic so that INT64_MIN's magnitude fits.
  uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
  const char* sign = bytes < 0 ? "-" : "";
  size_t unit = 0;
  uint64_t scale = 1;
  // Stops at TB, so larger counts show as thousands of TB.
  while (unit + 1 < kUnits.size() && magnitude / scale >= 1000) {
    scale *= 1000;
    ++unit;
  }
  uint64_t whole = magnitude / scale;
  char text[48];
  // Digits after the point are cut, not rounded: 12,345 gives "12.3 kB", 1,234,567 gives "1.23 MB"
  // and 999 gives "999 B".
  if (unit == 0 || whole >= 100)
    std::snprintf(text, sizeof text, "%s%llu %s", sign, static_cast<unsigned long long>(whole),
                  kUnits[unit]);
  else if (whole >= 10)
    std::snprintf(text, sizeof text, "%s%llu.%llu %s", sign, static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(magnitude / (scale / 10) % 10), kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%s%llu.%02llu %s", sign,
                  static_cast<unsigned long long>(whole),
                  static_cast<unsigned long long>(magnitude / (scale / 100) % 100), kUnits[unit]);
  return text;
}

std::optional<int64_t> ParseByteLimit(std::string_view text) {
  size_t at = 0;
  std::string_view digits, fraction;
  while (at < text.size() && text::IsDigit(text[at])) ++at;
  digits = text.substr(0, at);
  if (at < text.size() && text[at] == '.') {
    size_t begin = ++at;
    while (at < text.size() && text::IsDigit(text[at])) ++at;
    fraction = text.substr(begin, at - begin);
    if (fraction.empty()) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  // Spaces around the unit are dropped, no unit means bytes, and the unit's case does not matter.
  std::string_view unitText = text::Trim(text.substr(at), " ");
  if (unitText.empty()) unitText = "B";
  uint64_t scale = 1;
  size_t unit = 0;
  while (unit < kUnits.size() && !text::SameLetters(kUnits[unit], unitText)) {
    ++unit;
    scale *= 1000;
  }
  // At most twelve fraction digits keep tenths at or below 10^12, so part and tenths cannot
  // overflow.
  if (unit == kUnits.size() || fraction.size() > 12) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (static_cast<uint64_t>(kMost) - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > static_cast<uint64_t>(kMost) / scale) return std::nullopt;
  value *= scale;
  // The fraction's bytes, cut toward zero: a fraction finer than a byte adds nothing.
  uint64_t part = 0, tenths = 1;
  for (char c : fraction) {
    part = part * 10 + static_cast<uint64_t>(c - '0');
    tenths *= 10;
  }
  // For "1.5 kB", part is 5 and tenths 10, so 5 × 100 adds 500 bytes; for "1.2345 kB", tenths
  // 10000 exceeds scale 1000, so 2345 / 10 adds 234.
  uint64_t extra = tenths > scale ? part / (tenths / scale) : part * (scale / tenths);
  if (extra > static_cast<uint64_t>(kMost) - value) return std::nullopt;
  return static_cast<int64_t>(value + extra);
}
