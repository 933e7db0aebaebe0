/*
 * Checks the conversions between the narrow code page and UTF-16 on POSIX, where the narrow text
 * is UTF-8. Every sample must convert both ways and come back unchanged, and characters outside
 * the Basic Multilingual Plane must become surrogate pairs. Ill-formed bytes and lone surrogates
 * must turn into replacement characters instead of making the conversion fail.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::AnsiToWide;
using platform::WideToAnsi;

std::u16string Wide(std::string_view text) { return AnsiToWide(text).value_or(u"<none>"); }

TEST(Utf8CodePage, RoundTripsEveryPlane) {
  // The samples cover two-, three- and four-byte UTF-8 characters, and a mix of them in one
  // string.
  const char* texts[] = {"Ærø", "€ and ✓", "日本語のファイル", "𝄞 clef", "mixed Ω 𐐷 end"};
  for (const char* text : texts) {
    std::optional<std::u16string> wide = AnsiToWide(text);
    ASSERT_TRUE(wide);
    EXPECT_EQ(WideToAnsi(*wide), text);
  }
}

TEST(Utf8CodePage, WideTextIsUtf16) {
  EXPECT_EQ(Wide("€"), u"\u20AC");
  EXPECT_EQ(Wide("𝄞"), u"\xD834\xDD1E");
  // 'a', the two surrogates and 'b' make four UTF-16 units for three characters.
  EXPECT_EQ(Wide("a𝄞b").size(), 4u);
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
  for (const Case& c : cases) EXPECT_EQ(Wide(c.bytes), c.wide) << c.bytes;
}

TEST(Utf8CodePage, LoneSurrogatesBecomeReplacementCharacters) {
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  EXPECT_EQ(WideToAnsi(std::u16string_view(lone, 4)),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(Utf8CodePage, ThreeByteCharactersFitTheConvertedText) {
  // Each euro sign is one UTF-16 unit but three UTF-8 bytes, so 1000 units must give 3000 bytes.
  std::optional<std::string> text = WideToAnsi(std::u16string(1000, u'\u20AC'));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 3000u);
}

}  // namespace
