#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8Decoder, TellsCharactersFromIllFormedBytesAndHowMuchToReplace) {
  struct Case {
    std::string bytes;
    size_t length;
    char32_t codePoint;
    bool wellFormed;
    size_t illFormedLength;
  } cases[] = {
      {"A", 1, U'A', true, 0},
      {"\xC3\xA9", 2, U'\u00E9', true, 0},
      {"\xE2\x82\xAC", 3, U'\u20AC', true, 0},
      {"\xF0\x9F\x98\x80", 4, U'\U0001F600', true, 0},
      {"\x80", 1, 0, false, 1},              // a continuation byte alone
      {"\xC0\xAF", 1, 0, false, 1},          // overlong
      {"\xE0\x80\x80", 1, 0, false, 1},      // overlong: the second byte is out of range
      {"\xED\xA0\x80", 1, 0, false, 1},      // an encoded surrogate
      {"\xF4\x90\x80\x80", 1, 0, false, 1},  // past U+10FFFF
      {"\xE2\x82x", 1, 0, false, 2},         // a start cut by another character
      {"\xF0\x9F\x98x", 1, 0, false, 3},
      {"\xE2\x82", 0, 0, false, 2},  // the bytes end inside a character
      {"", 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    text::Utf8Character character = text::FirstUtf8Character(c.bytes);
    EXPECT_EQ(character.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(character.wellFormed, c.wellFormed) << testing::PrintToString(c.bytes);
    EXPECT_EQ(character.illFormedLength, c.illFormedLength) << testing::PrintToString(c.bytes);
    if (c.wellFormed) {
      EXPECT_EQ(character.codePoint, c.codePoint);
    }
  }
}

TEST(Utf16Decoder, ReplacesASurrogateWithoutItsOtherHalf) {
  struct Case {
    std::u16string units;
    size_t length;
    char32_t codePoint;
  } cases[] = {
      {u"A", 1, U'A'},
      {u"\U0001F600", 2, U'\U0001F600'},
      {std::u16string(1, char16_t(0xD83D)), 1, text::kReplacementCharacter},
      {std::u16string{char16_t(0xD83D), u'x'}, 1, text::kReplacementCharacter},
      {std::u16string(1, char16_t(0xDE00)), 1, text::kReplacementCharacter},
  };
  for (const Case& c : cases) {
    text::Utf16Character character = text::FirstUtf16Character(c.units);
    EXPECT_EQ(character.length, c.length);
    EXPECT_EQ(character.codePoint, c.codePoint);
  }
}

TEST(UtfEncoders, EveryLengthRoundTrips) {
  for (char32_t codePoint :
       {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string utf8;
    text::AppendUtf8(codePoint, utf8);
    text::Utf8Character decoded = text::FirstUtf8Character(utf8);
    EXPECT_TRUE(decoded.wellFormed);
    EXPECT_EQ(decoded.length, utf8.size());
    EXPECT_EQ(decoded.codePoint, codePoint);
    std::u16string utf16;
    text::AppendUtf16(codePoint, utf16);
    text::Utf16Character back = text::FirstUtf16Character(utf16);
    EXPECT_EQ(back.length, utf16.size());
    EXPECT_EQ(back.codePoint, codePoint);
  }
}

}  // namespace
