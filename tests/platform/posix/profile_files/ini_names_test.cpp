// Names and values that a record could not be read back by are refused;
// blanks around names go, as the Windows call drops them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "profile_files/ini_file_cache.h"
#include "profile_files/ini_profile_files.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

// The file every case starts from: section s holding one record z=1 in CRLF lines, so an accepted
// write appends its record after z=1 and a refused one leaves exactly these bytes.
constexpr const char* kBefore = "[s]\r\nz=1\r\n";

// One row of the table: the section, key and value handed to WriteValue, and the whole file
// expected after two writes. The rows show that blanks and tabs around names are trimmed, that a
// leading ';' or a lone '[' stays part of the key, and that names holding '=', CR, LF, ']' or a
// whole header are refused.
struct NameCase {
  const char* name;
  const char* section;
  const char* key;
  const char* value;
  const char* after;  // nullptr: refused, the file unchanged
};

const NameCase kNameCases[] = {
    {"plain", "s", "k", "v", "[s]\r\nz=1\r\nk=v\r\n"},
    {"blank before the key", "s", " k", "v", "[s]\r\nz=1\r\nk=v\r\n"},
    {"blank after the key", "s", "k ", "v", "[s]\r\nz=1\r\nk=v\r\n"},
    {"tab before the key", "s", "\tk", "v", "[s]\r\nz=1\r\nk=v\r\n"},
    {"blanks around the section", " s ", "k", "v", "[s]\r\nz=1\r\nk=v\r\n"},
    {"comment key", "s", ";c", "v", "[s]\r\nz=1\r\n;c=v\r\n"},
    {"key opening a bracket only", "s", "[x", "v", "[s]\r\nz=1\r\n[x=v\r\n"},
    {"empty key", "s", "", "v", nullptr},
    {"key of blanks only", "s", "  ", "v", nullptr},
    {"empty section", "", "k", "v", nullptr},
    {"key like a header", "s", "[x]", "v", nullptr},
    {"key like a header and more", "s", "[x]y", "v", nullptr},
    {"key and value like a header", "s", "[a", "b]", nullptr},
    {"key with equals sign", "s", "a=b", "v", nullptr},
    {"key with CR", "s", "a\rb", "v", nullptr},
    {"key with LF", "s", "a\nb", "v", nullptr},
    {"section with CR", "a\rb", "k", "v", nullptr},
    {"section with LF", "a\nb", "k", "v", nullptr},
    {"section with closing bracket", "a]b", "k", "v", nullptr},
    {"value with CR", "s", "k", "a\rb", nullptr},
    {"value with LF", "s", "k", "a\nb", nullptr},
};

// Lets gtest print the row's name in failure messages instead of dumping the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class RecordNames : public testing::TestWithParam<NameCase> {};

// Written twice: a name that did not read back was added a second time.
TEST_P(RecordNames, AreWrittenOnlyWhenTheyReadBack) {
  const NameCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  WriteFileBytes(file, kBefore);
  platform::posix::OsDurableFiles disk;
  platform::posix::IniFileCache cache(disk);
  platform::posix::IniProfileFiles files(cache);
  // Each write must return true exactly when the row expects a result. The second write must find
  // the record the first one made and replace it, since the expected text holds a single k line.
  for (int write = 0; write < 2; ++write)
    EXPECT_EQ(files.WriteValue(c.section, c.key, c.value, file), c.after != nullptr);
  EXPECT_EQ(ReadFileBytes(file), c.after ? c.after : kBefore);
  if (!c.after) return;
  // Reading back with the same untrimmed names must return the value, so lookup trims names the
  // same way the write did.
  EXPECT_EQ(files.ReadValue(c.section, c.key, file), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, RecordNames, testing::ValuesIn(kNameCases), CaseName());

// The table's const char* fields would end at the first NUL, so names and values with an embedded
// NUL go as string_view literals straight to IniFileCache::Write. Each must be refused and leave
// the file as kBefore.
TEST(RecordNames, WithANulAreRefused) {
  using namespace std::string_view_literals;
  TempDirectory directory;
  std::string file = directory.Path("work.log");
  WriteFileBytes(file, kBefore);
  platform::posix::OsDurableFiles disk;
  platform::posix::IniFileCache cache(disk);
  EXPECT_FALSE(cache.Write(file, "s\0t"sv, "k", "v"));
  EXPECT_FALSE(cache.Write(file, "s", "k\0j"sv, "v"));
  EXPECT_FALSE(cache.Write(file, "s", "k", "v\0w"sv));
  EXPECT_EQ(ReadFileBytes(file), kBefore);
}

}  // namespace
