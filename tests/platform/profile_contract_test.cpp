// The profile calls as the stored data files rely on them. The same table runs
// against our own INI layer natively and against the Windows calls under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/profile_files.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

const char* const kNoFile = nullptr;

struct StringCase {
  const char* name;
  const char* content;  // kNoFile: the file does not exist
  const char* section;
  const char* key;
  const char* defaultText;
  uint32_t size;
  uint32_t length;
  std::string text;
};

const StringCase kStringCases[] = {
    {"missing file gives default", kNoFile, "s", "k", "0 0", 256, 3, "0 0"},
    {"missing section gives default", "[t]\r\nk=1\r\n", "s", "k", "dflt", 256, 4, "dflt"},
    {"missing key gives default", "[s]\r\nj=1\r\n", "s", "k", "", 256, 0, ""},
    {"value", "[s]\r\nk=hello\r\n", "s", "k", "", 256, 5, "hello"},
    {"names ignore case", "[SeCt]\r\nKeY=x\r\n", "sect", "key", "", 256, 1, "x"},
    {"blanks around key and value", "[s]\r\n  k  =  v w  \r\n", "s", "k", "", 256, 3, "v w"},
    {"blanks around section name", "[ s ]\r\nk=v\r\n", "s", "k", "", 256, 1, "v"},
    {"LF line ends", "[s]\nk=lf\n", "s", "k", "", 256, 2, "lf"},
    {"no final line end", "[s]\r\nk=end", "s", "k", "", 256, 3, "end"},
    {"empty value is not the default", "[s]\r\nk=\r\n", "s", "k", "dflt", 256, 0, ""},
    {"first of two records", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "", 256, 1, "1"},
    {"key in the next section is not found", "[s]\r\nj=1\r\n[t]\r\nk=2\r\n", "s", "k", "d", 256, 1,
     "d"},
    {"value that fits", "[s]\r\nk=12345678\r\n", "s", "k", "", 10, 8, "12345678"},
    {"value of size - 1 bytes", "[s]\r\nk=123456789\r\n", "s", "k", "", 10, 9, "123456789"},
    {"value too long is cut", "[s]\r\nk=12345678901234567890\r\n", "s", "k", "", 10, 9,
     "123456789"},
    {"default too long is cut", kNoFile, "s", "k", "abcdefghijklmnop", 10, 9, "abcdefghi"},
    {"quoted value loses its quotes", "[s]\r\nk=\"a b\"\r\n", "s", "k", "", 256, 3, "a b"},
    {"default loses trailing blanks", kNoFile, "s", "k", "abc  ", 256, 3, "abc"},
    {"key without equals sign gives default", "[s]\r\nk\r\n", "s", "k", "d", 256, 1, "d"},
    {"comment is found by its whole name", "[s]\r\n;k=1\r\n", "s", ";k", "d", 256, 1, "1"},
    {"header without bracket is not a section", "[s\r\nk=1\r\n", "s", "k", "d", 256, 1, "d"},
    {"record before any section", "k=1\r\n[s]\r\nj=2\r\n", "s", "k", "d", 256, 1, "d"},
    {"value with the equals sign", "[s]\r\nk=a=b\r\n", "s", "k", "", 256, 3, "a=b"},
    {"day record", "[RidiZorivoz_day]\r\n2026-12-07=1000 200 0 0 5000 300  __\r\n",
     "RidiZorivoz_day", "2026-12-07", "", 256, 25, "1000 200 0 0 5000 300  __"},
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class ProfileStringContract : public testing::TestWithParam<StringCase> {};

TEST_P(ProfileStringContract, ReadsAsTheWindowsCallDoes) {
  const StringCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  if (c.content) WriteFileBytes(file, c.content);
  std::vector<char> buffer(c.size + 8, '#');
  uint32_t length = platform::CreateSystemProfileFiles()->GetString(
      c.section, c.key, c.defaultText, buffer.data(), c.size, file.c_str());
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(std::string(buffer.data()), c.text);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileStringContract, testing::ValuesIn(kStringCases), CaseName());

struct SectionCase {
  const char* name;
  const char* content;
  const char* section;
  uint32_t size;
  uint32_t length;
  std::string block;  // the bytes stored, final NUL included
};

using namespace std::string_literals;

const SectionCase kSectionCases[] = {
    {"missing file", kNoFile, "s", 4096, 0, "\0"s},
    {"missing section", "[t]\r\na=1\r\n", "s", 4096, 0, "\0"s},
    {"entries in file order", "[s]\r\nb=22\r\na=1\r\n[t]\r\nc=3\r\n", "s", 4096, 9,
     "b=22\0a=1\0\0"s},
    {"blank lines and comments are left out", "[s]\r\n\r\n;note\r\na=1\r\n\r\n", "s", 4096, 4,
     "a=1\0\0"s},
    {"blanks around names and values go", "[s]\r\n  a  =  1  \r\n", "s", 4096, 4, "a=1\0\0"s},
    {"section name ignores case", "[SeC]\r\na=1\r\n", "sec", 4096, 4, "a=1\0\0"s},
    {"LF line ends", "[s]\na=1\nb=2\n", "s", 4096, 8, "a=1\0b=2\0\0"s},
    {"with room for one more byte", "[s]\r\na=1\r\nb=22\r\n", "s", 11, 9, "a=1\0b=22\0\0"s},
    {"exact fit", "[s]\r\na=1\r\nb=22\r\n", "s", 10, 8, "a=1\0b=22\0"s},
    {"key without equals sign", "[s]\r\nflag\r\na=1\r\n", "s", 4096, 9, "flag\0a=1\0\0"s},
    {"does not fit", "[s]\r\na=1\r\nb=22\r\n", "s", 8, 6, "a=1\0b=\0\0"s},
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class ProfileSectionContract : public testing::TestWithParam<SectionCase> {};

TEST_P(ProfileSectionContract, ListsAsTheWindowsCallDoes) {
  const SectionCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  if (c.content) WriteFileBytes(file, c.content);
  std::vector<char> buffer(c.size, '#');
  uint32_t length = platform::CreateSystemProfileFiles()->GetSection(c.section, buffer.data(),
                                                                     c.size, file.c_str());
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(std::string(buffer.data(), c.block.size()), c.block);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileSectionContract, testing::ValuesIn(kSectionCases),
                         CaseName());

struct WriteCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  const char* value;  // null deletes
  // Each listed section as GetSection gives it afterwards.
  std::vector<std::pair<const char*, std::string>> sections;
};

const WriteCase kWriteCases[] = {
    {"creates the file", kNoFile, "s", "k", "v", {{"s", "k=v\0"s}}},
    {"adds a section", "[a]\r\nx=1\r\n", "b", "k", "v", {{"a", "x=1\0"s}, {"b", "k=v\0"s}}},
    {"replaces a record", "[s]\r\nk=old\r\nz=2\r\n", "s", "k", "new", {{"s", "k=new\0z=2\0"s}}},
    {"replaces whatever the case", "[S]\r\nKey=old\r\n", "s", "KEY", "new", {{"s", "Key=new\0"s}}},
    {"adds a record to its own section",
     "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n",
     "s",
     "c",
     "3",
     {{"s", "a=1\0c=3\0"s}, {"t", "b=2\0"s}}},
    {"deletes a record", "[s]\r\na=1\r\nb=2\r\n", "s", "a", nullptr, {{"s", "b=2\0"s}}},
    {"deleting a missing key changes nothing",
     "[s]\r\na=1\r\n",
     "s",
     "x",
     nullptr,
     {{"s", "a=1\0"s}}},
    {"deleting in a missing file creates nothing", kNoFile, "s", "x", nullptr, {{"s", ""s}}},
    {"LF file", "[s]\nk=1\nj=2\n", "s", "k", "2", {{"s", "k=2\0j=2\0"s}}},
    {"empty value", "[s]\r\nk=1\r\n", "s", "k", "", {{"s", "k=\0"s}}},
    {"blanks around the names replace the record",
     "[s]\r\nk=1\r\n",
     " s ",
     "\tk ",
     "2",
     {{"s", "k=2\0"s}}},
    {"hour record among others",
     "[RidiZorivoz_hour]\r\n2026-12-07 00=1000 200\r\n2026-12-07 01=0 0\r\n",
     "RidiZorivoz_hour",
     "2026-12-07 01",
     "5 6",
     {{"RidiZorivoz_hour", "2026-12-07 00=1000 200\0002026-12-07 01=5 6\0"s}}},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProfileWriteContract : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteContract, WritesAsTheWindowsCallDoes) {
  const WriteCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  if (c.content) WriteFileBytes(file, c.content);
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  files.WriteString(c.section, c.key, c.value, file.c_str());
  for (const auto& [section, expected] : c.sections) {
    std::vector<char> buffer(4096, '#');
    uint32_t length = files.GetSection(section, buffer.data(), 4096, file.c_str());
    EXPECT_EQ(std::string(buffer.data(), length), expected) << "section " << section;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileWriteContract, testing::ValuesIn(kWriteCases), CaseName());

TEST(ProfileContract, NewFileIsWrittenWithCrlfLineEnds) {
  TempDirectory directory;
  std::string file = directory.Path("new.ini");
  ASSERT_TRUE(platform::CreateSystemProfileFiles()->WriteString("s", "k", "v", file.c_str()));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=v\r\n");
}

TEST(ProfileContract, ValueWrittenReadsBackAfterOtherWrites) {
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  for (int hour = 0; hour < 24; ++hour) {
    std::string key = "2026-12-07 " + std::string(hour < 10 ? "0" : "") + std::to_string(hour);
    files.WriteString("RidiZorivoz_hour", key.c_str(), std::to_string(hour * 1000).c_str(),
                      file.c_str());
  }
  char buffer[256];
  EXPECT_EQ(files.GetString("RidiZorivoz_hour", "2026-12-07 13", "0 0", buffer, sizeof buffer,
                            file.c_str()),
            5u);
  EXPECT_STREQ(buffer, "13000");
}

}  // namespace
