#include "agent/log/log_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Drain(LogBuffer& buffer, size_t capacity, int* reads = nullptr) {
  std::string all;
  char area[600];
  for (int n = 1;; ++n) {
    bool more = LogBufferRead(buffer, area, capacity);
    all += area;
    if (!more) {
      if (reads) *reads = n;
      return all;
    }
  }
}

TEST(LogBuffer, HoldsAtMost9999BytesAndDropsTheRest) {
  LogBuffer buffer;
  std::string text(6000, 'a');
  LogBufferAppend(buffer, text.data(), text.size());
  LogBufferAppend(buffer, text.data(), text.size());
  EXPECT_EQ(buffer.writePosition, 9999u);
  EXPECT_EQ(buffer.text[9999], '\0');
  LogBufferAppend(buffer, "lost", 4);
  EXPECT_EQ(buffer.writePosition, 9999u);
  int reads = 0;
  EXPECT_EQ(Drain(buffer, 500, &reads), std::string(9999, 'a'));
  EXPECT_EQ(reads, 21);
}

TEST(LogBuffer, FillsAgainFromTheStartOnlyAfterEverythingWasRead) {
  LogBuffer buffer;
  std::string text(9999, 'x');
  LogBufferAppend(buffer, text.data(), text.size());
  char area[500];
  ASSERT_TRUE(LogBufferRead(buffer, area, 500));
  LogBufferAppend(buffer, "late", 4);  // still full: the buffer is not a ring
  Drain(buffer, 500);
  EXPECT_EQ(buffer.writePosition, 0u);
  EXPECT_EQ(buffer.readPosition, 0u);
  LogBufferAppend(buffer, "next", 4);
  EXPECT_EQ(Drain(buffer, 500), "next");
}

TEST(LogBuffer, ReadsWithEveryCapacity) {
  struct Case {
    size_t capacity;
    std::string reply;
    bool more;
  } cases[] = {
      {1, "", true},
      {2, "a", true},
      {6, "abcde", true},
      {11, "abcdefghij", false},
      {500, "abcdefghij", false},
  };
  for (const Case& c : cases) {
    LogBuffer buffer;
    LogBufferAppend(buffer, "abcdefghij", 10);
    char area[600];
    std::memset(area, '#', sizeof area);
    EXPECT_EQ(LogBufferRead(buffer, area, c.capacity), c.more) << c.capacity;
    EXPECT_EQ(std::string(area), c.reply) << c.capacity;
  }
}

TEST(LogBuffer, CapacityZeroWritesNothingAndMovesNothing) {
  LogBuffer buffer;
  LogBufferAppend(buffer, "abc", 3);
  char area = '#';
  EXPECT_TRUE(LogBufferRead(buffer, &area, 0));
  EXPECT_EQ(area, '#');
  EXPECT_EQ(buffer.readPosition, 0u);
}

TEST(LogBuffer, EmptyReadGivesEmptyTextAndResetsPositions) {
  LogBuffer buffer;
  char area[8] = "#######";
  EXPECT_FALSE(LogBufferRead(buffer, area, sizeof area));
  EXPECT_STREQ(area, "");
}

TEST(LogBuffer, DeliversLongTextInOrderWithoutLossOrRepetition) {
  LogBuffer buffer;
  std::string text;
  for (int i = 0; i < 900; ++i) text += std::to_string(i) + ",";
  LogBufferAppend(buffer, text.data(), text.size());
  EXPECT_EQ(Drain(buffer, 7), text);
}

}  // namespace
