// Names escaped for the report: nothing that drives a terminal gets through,
// and a reader can always tell an escape from the name's own text.
#include "agent/traffic/name_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

std::u16string Escaped(std::u16string_view name) {
  std::u16string out;
  AppendEscapedName(name, out);
  return out;
}

int HexValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

bool HexAt(std::u16string_view text, size_t at, size_t count, char16_t* value) {
  if (text.size() < at + count) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (HexValue(text[i]) < 0) return false;
    *value = static_cast<char16_t>(*value * 16 + HexValue(text[i]));
  }
  return true;
}

// How the README tells a reader to take the text back; \xHH of a byte above
// 0x7F gives the carried byte's unit.
std::u16string Unescaped(std::u16string_view text) {
  std::u16string name;
  for (size_t at = 0; at < text.size();) {
    char16_t value = 0;
    if (text[at] == u'\\' && at + 1 < text.size() && text[at + 1] == u'\\') {
      name += u'\\';
      at += 2;
    } else if (text.substr(at, 2) == u"\\x" && HexAt(text, at + 2, 2, &value)) {
      name += value < 0x80 ? value : static_cast<char16_t>(0xDC00 + value);
      at += 4;
    } else if (text.substr(at, 2) == u"\\u" && HexAt(text, at + 2, 4, &value)) {
      name += value;
      at += 6;
    } else {
      name += text[at++];
    }
  }
  return name;
}

struct EscapeCase {
  const char* name;
  std::u16string raw;
  std::u16string escaped;
};

const EscapeCase kEscapeCases[] = {
    {"plain", u"alice", u"alice"},
    {"empty", u"", u""},
    {"windows path", u"C:\\data\\new\\temp\\plan.doc", u"C:\\data\\new\\temp\\plan.doc"},
    {"newline and fake line", u"a\n10sec : 999,999,999 root", u"a\\x0a10sec : 999,999,999 root"},
    {"terminal escape", u"x\x1b[31mred\x1b]0;title\x07", u"x\\x1b[31mred\\x1b]0;title\\x07"},
    {"tab carriage return nul", std::u16string(u"t\tr\r0\0e", 7), u"t\\x09r\\x0d0\\x00e"},
    {"del", u"a\x7f", u"a\\x7f"},
    {"c1 controls", u"\u0080\u0085\u009b2J\u009f", u"\\u0080\\u0085\\u009b2J\\u009f"},
    {"latin and beyond stay", u"J\u00f6rg \u00a0\u20ac \U0001F600",
     u"J\u00f6rg \u00a0\u20ac \U0001F600"},
    {"right-to-left override", u"rlo\u202egnp.exe", u"rlo\\u202egnp.exe"},
    {"zero width and joiners", u"a\u200bb\u200dc\u2060d\ufeffe\u00adf",
     u"a\\u200bb\\u200dc\\u2060d\\ufeffe\\u00adf"},
    {"line and paragraph separators", u"a\u2028b\u2029c", u"a\\u2028b\\u2029c"},
    {"format characters beyond the first plane", u"t\U000E0041g\U0001BCA0",
     u"t\\udb40\\udc41g\\ud82f\\udca0"},
    {"neighbours of format characters stay", u"\u2027\u2030\u205f\U0001F600",
     u"\u2027\u2030\u205f\U0001F600"},
    {"byte carried from linux", u"bad\xdcff\xdcc3name", u"bad\\xff\\xc3name"},
    {"lone surrogates", u"\xd800x\xdc00\xdbff", u"\\ud800x\\udc00\\udbff"},
    {"backslash before hex text", u"D:\\x41\\u00e9\\xyz", u"D:\\\\x41\\\\u00e9\\xyz"},
    {"backslash before upper hex text", u"\\XFF\\U0041", u"\\\\XFF\\\\U0041"},
    {"backslash before an escape", u"a\\\n", u"a\\\\\\x0a"},
    {"two backslashes", u"\\\\server\\share", u"\\\\\\server\\share"},
    {"trailing backslash", u"dir\\", u"dir\\"},
    {"backslash before short hex", u"\\x4\\u12", u"\\x4\\u12"},
};

class NameEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(NameEscape, WritesControlsAsTextThatReadsBack) {
  const EscapeCase& c = GetParam();
  std::u16string escaped = Escaped(c.raw);
  EXPECT_EQ(escaped, c.escaped);
  for (char16_t unit : escaped) {
    EXPECT_FALSE(unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) << static_cast<int>(unit);
  }
  EXPECT_EQ(Unescaped(escaped), c.raw) << "the escaping is unambiguous";
}

INSTANTIATE_TEST_SUITE_P(Table, NameEscape, testing::ValuesIn(kEscapeCases), CaseName());

// Every name of up to four units from an alphabet of the awkward ones reads
// back as itself.
TEST(NameEscapeRoundTrip, EveryShortNameOfAwkwardUnits) {
  const std::u16string alphabet = u"\\xu0aF\n\x85\xdcff\xd83d\xde00";
  std::vector<std::u16string> names{u""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::u16string> longer;
    for (const std::u16string& name : names)
      for (char16_t unit : alphabet) longer.push_back(name + unit);
    for (const std::u16string& name : longer) {
      ASSERT_EQ(Unescaped(Escaped(name)), name) << std::string(name.begin(), name.end());
    }
    names = std::move(longer);
  }
}

TEST(NameEscapeCut, NeverCutsAnEscapeOrAPair) {
  struct Case {
    std::u16string text;
    size_t budget;
    size_t prefix;
  };
  const Case cases[] = {
      {u"abc", 2, 2},         {u"abc", 9, 3},      {u"ab\\x1bc", 2, 2}, {u"ab\\x1bc", 3, 2},
      {u"ab\\x1bc", 5, 2},    {u"ab\\x1bc", 6, 6}, {u"a\\u0085", 6, 1}, {u"a\\u0085", 7, 7},
      {u"a\\\\x41", 2, 1},    {u"a\\\\x41", 3, 3}, {u"a\\q", 2, 2},     {u"a\U0001F600", 2, 1},
      {u"a\U0001F600", 3, 3}, {u"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeEscapePrefix(c.text, c.budget), c.prefix)
        << std::string(c.text.begin(), c.text.end()) << " " << c.budget;
  }
}

}  // namespace
