/*
 * Tests of IniDocument, which indexes a profile text by line and turns one record change into an
 * IniSplice: an offset, a count of bytes removed and the bytes inserted there. Each edit case
 * applies the splice twice: to the original text through Spliced, and to the document through
 * Apply. The document's lines, size and lookups must then equal a fresh parse of the result. Other
 * tests check that any byte sequence parses and reads back line by line unchanged, and that Apply
 * refuses an edit after which the section structure is no longer the same.
 */
#include "profile_files/ini_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/case_name.h"

namespace {

using platform::posix::IniDocument;
using platform::posix::IniSplice;

// Takes the text by value and applies the splice to that copy: removes splice.removed bytes at
// splice.offset and inserts splice.inserted there.
std::string Spliced(std::string text, const IniSplice& splice) {
  return text.replace(splice.offset, splice.removed, splice.inserted);
}

// Reads every line, from index 0 to lines().size(), back as one string.
std::string TextOf(const IniDocument& document) {
  std::string text;
  EXPECT_TRUE(document.ReadLines(0, document.lines().size(), text));
  return text;
}

struct EditCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  std::optional<std::string> value;
  // A nullopt value asks for deletion of the record.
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
    {"grow in the middle", "[s]\na=1\nb=2\nc=3\n[t]\nb=4\n", "s", "b", "22222",
     "[s]\na=1\nb=22222\nc=3\n[t]\nb=4\n"},
    {"shrink in the middle", "[s]\r\na=1\r\nb=2222\r\nc=3\r\n", "s", "B", "2",
     "[s]\r\na=1\r\nb=2\r\nc=3\r\n"},
    {"delete the last line without a line break", "[s]\na=1\nb=2", "s", "b", std::nullopt,
     "[s]\na=1\n"},
    {"replace the last line without a line break", "[s]\na=1\nb=2", "s", "b", "3", "[s]\na=1\nb=3"},
    {"add to the first of two sections", "[s]\na=1\n[t]\na=2\n", "s", "b", "3",
     "[s]\na=1\nb=3\n[t]\na=2\n"},
    {"delete the first of a repeated key", "[s]\nk=1\nk=2\n", "s", "k", std::nullopt, "[s]\nk=2\n"},
    {"new section in an empty file", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
    // Found by fuzzing: a name with blanks around it added a new line on every write.
    {"key with blanks around it is the key", "[s]\nk=1\n", "s", " k\t", "2", "[s]\nk=2\n"},
    {"section with blanks around it is the section", "[s]\nk=1\n", " s ", "k", "2", "[s]\nk=2\n"},
    {"new record of a key with blanks around it", "[s]\n", "s", " k ", "2", "[s]\nk=2\n"},
    {"new section of a name with blanks around it", "", " s ", "k", "v", "[s]\r\nk=v\r\n"},
};

class IniEdit : public testing::TestWithParam<EditCase> {};

// The splice applied to the original text must give the expected text; when there is nothing to
// change, Edit must return no splice. Lookups ignore case, as the "shrink" case that names key B
// to change b shows.
TEST_P(IniEdit, ChangesOneRecordOnly) {
  const EditCase& c = GetParam();
  IniDocument document(c.before);
  std::optional<std::string_view> value;
  // Leaving value empty turns the edit into a deletion.
  if (c.value) value = *c.value;
  std::optional<IniSplice> splice = document.Edit(c.section, c.key, value);
  ASSERT_EQ(splice.has_value(), c.after.has_value());
  if (!splice) return;
  EXPECT_EQ(Spliced(c.before, *splice), *c.after);

  // The copy updated in place is the one a new parse of the result gives.
  ASSERT_TRUE(document.Apply(*splice));
  EXPECT_EQ(TextOf(document), *c.after);
  EXPECT_EQ(document.size(), c.after->size());
  // Lines compare by begin, hash and kind, printed through the PrintTo at the end of the file.
  EXPECT_EQ(document.lines(), IniDocument(*c.after).lines());
  std::string line;
  std::string expectedLine;
  IniDocument parsed(*c.after);
  // Both the found flag and the returned line must agree with the fresh parse.
  EXPECT_EQ(document.LookUpRecord(c.section, c.key, line),
            parsed.LookUpRecord(c.section, c.key, expectedLine));
  EXPECT_EQ(line, expectedLine);
}

INSTANTIATE_TEST_SUITE_P(Table, IniEdit, testing::ValuesIn(kEditCases), CaseName());

TEST(IniParse, BadInputParsesWithoutHarm) {
  std::string garbage;
  // 5000 bytes from a fixed formula, so every run parses the same input.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  std::string longLine = "[s]\nk=" + std::string(100000, 'x') + "\n";
  const std::string inputs[] = {garbage,
                                longLine,
                                "[unclosed\nk=v\n",
                                "just words\n=\n[]\n",
                                std::string("[s]\nk=a\0b\n", 10),
                                "\n\n\r\r\n"};
  for (const std::string& input : inputs) {
    IniDocument document(input);
    std::string rebuilt;
    std::string line;
    // Joining the lines read one at a time must give back the input, so no byte is dropped or
    // shared between two lines.
    for (size_t i = 0; i < document.lines().size(); ++i) {
      ASSERT_TRUE(document.ReadLines(i, i + 1, line));
      rebuilt += line;
    }
    EXPECT_EQ(rebuilt, input);
    // Whatever the input, an edit of s/k still yields a splice.
    EXPECT_TRUE(document.Edit("s", "k", std::string_view("v")).has_value());
  }
}

TEST(IniEdit, RecordThatTurnsIntoAHeaderAsksForANewParse) {
  // "[x" is a key; with "a]" after it the line reads as a header, and the
  // lines below it change section.
  IniDocument document("[s]\n[x\nk=1\n");
  // The value "a]" completes "[x" into "[x=a]", a line that reads as a header.
  std::optional<IniSplice> splice = document.Edit("s", "[x", std::string_view("a]"));
  ASSERT_TRUE(splice);
  EXPECT_EQ(Spliced("[s]\n[x\nk=1\n", *splice), "[s]\n[x=a]\nk=1\n");
  // Apply refuses, so the caller has to parse the spliced text again, since the lines below would
  // change section.
  EXPECT_FALSE(document.Apply(*splice));
}

TEST(IniParse, HeaderWithoutBracketIsNotASection) {
  // The "[s" line at index 0 has no closing bracket; the first real header is "[s]" at line index
  // 2.
  IniDocument document("[s\nk=1\n[s]\nk=2\n");
  auto header = document.LookUpSection("s");
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, 2u);
}

}  // namespace

namespace platform::posix {
// For messages of failed comparisons of line lists.
void PrintTo(const IniLine& line, std::ostream* out) {
  *out << "{" << line.begin << ", " << line.hash << ", " << static_cast<int>(line.kind) << "}";
}
}  // namespace platform::posix
