/*
 * Checks conversion between narrow text and the UTF-16 holders WideText and HeapText, for ASCII
 * and for empty input.
 */
#include "common/string_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Text(const WideText& wide) { return wide ? std::u16string(wide.get()) : u"<none>"; }

TEST(ToWide, ConvertsAsciiAndCountsInUtf16Units) {
  WideText wide = ToWide("server7");
  EXPECT_EQ(Text(wide), u"server7");
  EXPECT_EQ(WideLength(wide.get()), 7u);
  EXPECT_EQ(Text(ToWide("")), u"");
}

TEST(ToMultiByte, ConvertsAscii) {
  HeapText text = ToMultiByte(u"C:\\share\\file.txt");
  ASSERT_TRUE(text);
  EXPECT_STREQ(text.get(), "C:\\share\\file.txt");
  EXPECT_STREQ(ToMultiByte(u"").get(), "");
}

}  // namespace
