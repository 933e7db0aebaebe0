#include "history/byte_units.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatBytes, ThreeDigitsCutTowardZeroInStepsOfAThousand) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1999, "1.99 kB"},
      {12'345, "12.3 kB"},
      {999'999, "999 kB"},
      {1'000'000, "1.00 MB"},
      {4'500'000'000, "4.50 GB"},
      {12'000'000'000'000, "12.0 TB"},
      {INT64_MAX, "9223372 TB"},
      {-1500, "-1.50 kB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatBytes(bytes), text) << bytes;
}

TEST(ParseByteLimit, ReadsDecimalUnitsInAnyCase) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"800000", 800'000},
      {"2TB", 2'000'000'000'000},
      {"1.5 gb", 1'500'000'000},
      {"140.014 kB", 140'014},
      {"0.0001kB", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"9300000 TB", std::nullopt},
      {"2XB", std::nullopt},
      {"TB", std::nullopt},
      {"1.", std::nullopt},
      {"-1GB", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(ParseByteLimit(text), bytes) << text;
}

}  // namespace
