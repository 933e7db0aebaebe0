#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::Failure;
using platform::Result;

TEST(Result, MovesOutAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
  ASSERT_TRUE(made);
  EXPECT_EQ(**made, 7);
  std::unique_ptr<int> taken = *std::move(made);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

TEST(Result, GivesTheFaultWithItsReason) {
  Result<std::string> missing = Failure::kMissing;
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, Failure::kMissing);
  EXPECT_EQ(missing.error().reason, "");

  Result<std::string> refused{Failure::kSystem, "access denied"};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, Failure::kSystem);
  EXPECT_EQ(refused.error().reason, "access denied");
}

// A seam with errors of its own gives them back whole.
TEST(Result, KeepsAnErrorOfTheSeamsOwnKind) {
  struct Refusal {
    int code;
  };
  Result<int, Refusal> refused = Refusal{231};
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 231);

  Result<int, Refusal> value = 231;
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 231);
}

}  // namespace
