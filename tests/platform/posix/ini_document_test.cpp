/*
 * Checks ParseIni and EditIni. Each table case parses a text, sets or deletes one key in one
 * section, and compares the whole result, where nullopt means the edit changes nothing. Other
 * tests feed malformed or binary input and check that the parsed line ranges rebuild it exactly
 * and that an edit still succeeds. A header with no closing bracket must not count as a section.
 */
#include "ini_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.h"

namespace {

using platform::posix::EditIni;
using platform::posix::ParseIni;

// A value of nullopt asks for a delete; after holds the whole expected text, or nullopt when the
// document is left as it was.
struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  std::optional<std::string> value;
  std::optional<std::string> after;  // nullopt: nothing to change
};

// Every line but the one record stays byte for byte, comments and blanks included.
const EditCase kEditCases[] = {
    {"replace keeps neighbours", "; top\r\n[s]\r\n  a = 1 \r\nk=old\r\n\r\n[t]\r\nk=x\r\n", "s",
     "k", "new", "; top\r\n[s]\r\n  a = 1 \r\nk=new\r\n\r\n[t]\r\nk=x\r\n"},
    {"add after the last record, before the blank line", "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n", "s",
     "c", "3", "[s]\r\na=1\r\nc=3\r\n\r\n[t]\r\nb=2\r\n"},
    {"add to an empty section", "[s]\r\n[t]\r\n", "s", "k", "v", "[s]\r\nk=v\r\n[t]\r\n"},
    {"add at end without a final line break", "[s]\r\na=1", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
    {"new section after text without a final line break", "[a]\nx=1", "b", "k", "v",
     "[a]\nx=1\n[b]\nk=v\n"},
    {"LF files stay LF", "[s]\na=1\n", "s", "b", "2", "[s]\na=1\nb=2\n"},
    {"delete removes the line only", "[s]\r\na=1\r\nb=2\r\nc=3\r\n", "s", "b", std::nullopt,
     "[s]\r\na=1\r\nc=3\r\n"},
    {"delete of a missing key", "[s]\r\na=1\r\n", "s", "b", std::nullopt, std::nullopt},
    {"delete in a missing section", "[s]\r\na=1\r\n", "t", "a", std::nullopt, std::nullopt},
    {"first section of a repeated name", "[s]\na=1\n[s]\na=2\n", "s", "a", "9",
     "[s]\na=9\n[s]\na=2\n"},
    {"key without equals sign is replaced", "[s]\nflag\n", "s", "flag", "1", "[s]\nflag=1\n"},
    {"comment that looks like the key stays", "[s]\n;k=1\n", "s", "k", "2", "[s]\n;k=1\nk=2\n"},
};

class IniEdit : public testing::TestWithParam<EditCase> {};

TEST_P(IniEdit, ChangesOneRecordOnly) {
  const EditCase& c = GetParam();
  auto document = ParseIni(c.before);
  std::optional<std::string_view> value;
  // The view points into c.value, which outlives the EditIni call.
  if (c.value) value = *c.value;
  EXPECT_EQ(EditIni(document, c.section, c.key, value), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, IniEdit, testing::ValuesIn(kEditCases), CaseName());

TEST(IniParse, BadInputParsesWithoutHarm) {
  std::string garbage;
  // Since 7919 is odd, (i * 7919) % 256 runs through all 256 byte values every 256 steps, so the
  // input holds NUL, CR and LF among arbitrary bytes.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  std::string longLine = "[s]\nk=" + std::string(100000, 'x') + "\n";
  const std::string inputs[] = {garbage,
                                longLine,
                                "[unclosed\nk=v\n",
                                "just words\n=\n[]\n",
                                std::string("[s]\nk=a\0b\n", 10),
                                "\n\n\r\r\n"};
  for (const std::string& input : inputs) {
    auto document = ParseIni(input);
    std::string rebuilt;
    // Joining every line's begin-to-next range must give back the input byte for byte, which shows
    // no byte is dropped or counted twice.
    for (const auto& line : document.lines)
      rebuilt += input.substr(line.begin, line.next - line.begin);
    EXPECT_EQ(rebuilt, input);
    EXPECT_TRUE(EditIni(document, "s", "k", std::string_view("v")).has_value());
  }
}

TEST(IniParse, HeaderWithoutBracketIsNotASection) {
  auto document = ParseIni("[s\nk=1\n[s]\nk=2\n");
  auto header = platform::posix::FindSection(document, "s");
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, 2u);
}

}  // namespace
