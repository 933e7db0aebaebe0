// Plain ASCII converts alike in every ANSI code page, under Wine too.
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, AnsiToWideConvertsAsciiInUtf16Units) {
  EXPECT_EQ(platform::AnsiToWide("server7"), u"server7");
  EXPECT_EQ(platform::AnsiToWide(""), u"");
}

TEST(CodePage, WideToAnsiConvertsAscii) {
  EXPECT_EQ(platform::WideToAnsi(u"C:\\share\\file.txt"), "C:\\share\\file.txt");
  EXPECT_EQ(platform::WideToAnsi(u""), "");
}

}  // namespace
