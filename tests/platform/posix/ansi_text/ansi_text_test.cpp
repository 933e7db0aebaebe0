/*
 * Checks the UTF-8 text rules: cutting at a whole-character boundary, classing the first character
 * by length and by whether it prints, and OutputFilter, which passes whole characters even when
 * reads split them and writes every other byte as an escape.
 */
#include "platform/ansi_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "remote/output_filter.h"
#include "support/case_name.h"

namespace {

TEST(Utf8WholeCharacters, CutsBeforeACharacterThatDoesNotFit) {
  const char* text =
      "a\xC3\xA9"
      "b\xE2\x82\xAC"
      "c\xF0\x9D\x84\x9E";  // a é b € c 𝄞
  // The text is 12 bytes: a at 0, é at 1–2, b at 3, € at 4–6, c at 7 and the four-byte character
  // at 8–11. A budget of 2 gives 1 because é would be cut, 6 gives 4, 11 gives 8, and any budget
  // over 12 gives 12.
  size_t length = std::strlen(text);
  struct Case {
    size_t budget;
    size_t prefix;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3},  {4, 4},  {5, 4},   {6, 4},
               {7, 7}, {8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 12}, {100, 12}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::WholeCharacterPrefix(text, length, c.budget), c.prefix) << c.budget;
}

// Continuation bytes with no lead byte must not stall the cut; only the bound on the budget is
// checked.
TEST(Utf8WholeCharacters, StrayBytesDoNotStopTheCut) {
  const char* text = "\x80\x80\x80\x80\x80";
  size_t prefix = platform::WholeCharacterPrefix(text, 5, 3);
  EXPECT_LE(prefix, 3u);
}

// A length of 0 means no character: the input is empty or ends inside one.
struct CharacterCase {
  const char* name;
  std::string bytes;
  size_t length;
  bool printable;
};

// A sequence cut off at the end has length 0, since more bytes may follow. Other bad forms (a
// stray continuation, 0xFF, overlong, surrogate, past U+10FFFF, broken by ASCII) have length 1, so
// a caller moves on one byte. C1 controls do not print, but U+00A0 just after them does.
const CharacterCase kCharacterCases[] = {
    {"ascii", "a", 1, true},
    {"escape", "\x1b[", 1, false},
    {"newline is no printable character", "\n", 1, false},
    {"two bytes", "\xC3\xA9", 2, true},
    {"three bytes", "\xE2\x82\xAC", 3, true},
    {"four bytes", "\xF0\x9D\x84\x9E", 4, true},
    {"c1 control", "\xC2\x9B", 2, false},
    {"no-break space after the c1 block", "\xC2\xA0", 2, true},
    {"ends inside", "\xF0\x9D\x84", 0, false},
    {"empty", "", 0, false},
    {"stray continuation", "\x80", 1, false},
    {"never a lead", "\xFF\x41", 1, false},
    {"overlong", "\xC0\xAF", 1, false},
    {"surrogate", "\xED\xA0\x80", 1, false},
    {"past the last code point", "\xF4\x90\x80\x80", 1, false},
    {"broken by ascii", "\xE2\x41", 1, false},
};

class Utf8Characters : public testing::TestWithParam<CharacterCase> {};

TEST_P(Utf8Characters, LengthAndWhetherPrintable) {
  platform::AnsiCharacter character = platform::FirstAnsiCharacter(GetParam().bytes);
  EXPECT_EQ(character.length, GetParam().length);
  EXPECT_EQ(character.printable, GetParam().printable);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Characters, testing::ValuesIn(kCharacterCases), CaseName());

// The remote's filter on this code page: reads split characters anywhere.
TEST(Utf8OutputFilter, WholeCharactersPassAndTheRestIsShownByByte) {
  // Bytes of one character split across reads are joined again. A C1 control, bytes that are not
  // UTF-8, and a sequence left unfinished at the end come out as lower-case \x escapes, with each
  // byte escaped alone.
  struct Case {
    std::deque<std::string> reads;
    std::string shown;
  } cases[] = {
      {{"caf\xC3\xA9 \xF0\x9D\x84\x9E\n"}, "caf\xC3\xA9 \xF0\x9D\x84\x9E\n"},
      {{"\xF0", "\x9D", "\x84", "\x9E!"}, "\xF0\x9D\x84\x9E!"},
      {{"a\xC2", "\x9B", "2J"}, "a\\xc2\\x9b2J"},
      {{"\xFF\xFE"}, "\\xff\\xfe"},
      {{"\xE2\x82", "A"}, "\\xe2\\x82A"},
      {{"\xC0\xAF\xED\xA0\x80"}, "\\xc0\\xaf\\xed\\xa0\\x80"},
      {{"end\xE2\x82"}, "end\\xe2\\x82"},
  };
  // A fresh filter per case, because it holds an unfinished character between calls. Finish writes
  // out whatever is still held.
  for (const Case& c : cases) {
    OutputFilter filter;
    std::string shown;
    for (const std::string& read : c.reads) shown += filter.Pass(read);
    shown += filter.Finish();
    EXPECT_EQ(shown, c.shown) << c.reads.front();
  }
}

}  // namespace
