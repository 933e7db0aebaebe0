#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "common/string_convert.h"

namespace {

TEST(Utf8CodePage, RoundTripsEveryPlane) {
  const char* texts[] = {"Ærø", "€ and ✓", "日本語のファイル", "𝄞 clef", "mixed Ω 𐐷 end"};
  for (const char* text : texts) {
    WideText wide = ToWide(text);
    ASSERT_TRUE(wide);
    HeapText back = ToMultiByte(wide.get());
    ASSERT_TRUE(back);
    EXPECT_STREQ(back.get(), text);
  }
}

TEST(Utf8CodePage, WideTextIsUtf16) {
  EXPECT_EQ(std::u16string(ToWide("€").get()), u"\u20AC");
  EXPECT_EQ(std::u16string(ToWide("𝄞").get()), u"\xD834\xDD1E");
  EXPECT_EQ(WideLength(ToWide("a𝄞b").get()), 4u);
}

TEST(Utf8CodePage, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    const char* bytes;
    std::u16string wide;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC3", u"\uFFFD"},  // cut at the end
      {"\xE2\x82"
       "x",
       u"\uFFFDx"},                             // cut before another character
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(std::u16string(ToWide(c.bytes).get()), c.wide) << c.bytes;
}

TEST(Utf8CodePage, LoneSurrogatesBecomeReplacementCharacters) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_STREQ(ToMultiByte(lone).get(),
               "a\xEF\xBF\xBD"
               "b\xEF\xBF\xBD");
}

TEST(Utf8CodePage, ThreeByteCharactersFitTheConvertedText) {
  std::u16string wide(1000, u'\u20AC');
  HeapText text = ToMultiByte(wide.c_str());
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text.get()).size(), 3000u);
}

TEST(Utf8CodePage, ReportsWhatItNeedsAndRefusesSmallBuffers) {
  EXPECT_EQ(platform::MultiByteToWide("€x", nullptr, 0), 3);
  char16_t small[2];
  EXPECT_EQ(platform::MultiByteToWide("€x", small, 2), 0);
  EXPECT_EQ(platform::WideToMultiByte(u"€", nullptr, 0), 4);
  char narrow[3];
  EXPECT_EQ(platform::WideToMultiByte(u"€", narrow, 3), 0);
}

}  // namespace
