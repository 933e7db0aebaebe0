/*
 * Checks that WholeCharacterPrefix never ends inside a UTF-8 character and keeps within the
 * budget.
 */
#include "platform/ansi_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Utf8WholeCharacters, CutsBeforeACharacterThatDoesNotFit) {
  const char* text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9D\x84\x9E";  // a é b € c 𝄞
  // 12 bytes: 1 + 2 + 1 + 3 + 1 + 4, so each budget that falls inside a character drops back to
  // that character's start.
  size_t length = std::strlen(text);
  struct Case {
    size_t budget;
    size_t prefix;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3},  {4, 4},  {5, 4},   {6, 4},
               {7, 7}, {8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 12}, {100, 12}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::WholeCharacterPrefix(text, length, c.budget), c.prefix) << c.budget;
}

TEST(Utf8WholeCharacters, StrayBytesDoNotStopTheCut) {
  const char* text = "\x80\x80\x80\x80\x80";
  size_t prefix = platform::WholeCharacterPrefix(text, 5, 3);
  EXPECT_LE(prefix, 3u);
}

}  // namespace
