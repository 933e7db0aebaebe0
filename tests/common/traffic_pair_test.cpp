/*
 * Checks that TrafficPair sums and differences wrap around at the int64 limits in each field, and
 * that adding a difference back gives the first pair again.
 */
#include "common/traffic_pair.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// For example kMax + 1 gives kMin and kMin - 1 gives kMax. A smaller first pair gives a negative
// difference: 99 - 1333 = -1234.
TEST(TrafficPair, SumsAndDifferencesWrapModulo2To64) {
  struct Case {
    TrafficPair a, b, sum, difference;
  } cases[] = {
      {{5, 7}, {2, 3}, {7, 10}, {3, 4}},
      {{kMax, -1}, {1, 1}, {kMin, 0}, {kMax - 1, -2}},
      {{kMin, 0}, {1, kMin}, {kMin + 1, kMin}, {kMax, kMin}},
      {{99, 0}, {1333, 0}, {1432, 0}, {-1234, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a + c.b, c.sum) << c.a.sent << " " << c.b.sent;
    EXPECT_EQ(c.a - c.b, c.difference) << c.a.sent << " " << c.b.sent;
    EXPECT_EQ((c.a - c.b) + c.b, c.a) << "a difference added back gives the counter";
  }
}

}  // namespace
