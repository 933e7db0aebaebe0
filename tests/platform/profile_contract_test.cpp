// The profile calls as the stored data files rely on them. The same table runs
// against our own INI layer natively and against the Windows calls under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_files.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

// A null content means the test writes no file at all.
const char* const kNoFile = nullptr;

// A nullopt value means ReadValue reports the key absent, unlike "" for a key present with an
// empty value.
struct ValueCase {
  const char* name;
  const char* content;  // kNoFile: the file does not exist
  const char* section;
  const char* key;
  std::optional<std::string> value;
};

// Names match ignoring case, blanks around names and values are trimmed, and the first duplicate
// wins. One pair of surrounding quotes is removed. A line without '=' has no value. To ReadValue a
// ';' line is an ordinary key. Records before the first header belong to no section.
const ValueCase kValueCases[] = {
    {"missing file", kNoFile, "s", "k", std::nullopt},
    {"missing section", "[t]\r\nk=1\r\n", "s", "k", std::nullopt},
    {"missing key", "[s]\r\nj=1\r\n", "s", "k", std::nullopt},
    {"value", "[s]\r\nk=hello\r\n", "s", "k", "hello"},
    {"names ignore case", "[SeCt]\r\nKeY=x\r\n", "sect", "key", "x"},
    {"blanks around key and value", "[s]\r\n  k  =  v w  \r\n", "s", "k", "v w"},
    {"blanks around section name", "[ s ]\r\nk=v\r\n", "s", "k", "v"},
    {"LF line ends", "[s]\nk=lf\n", "s", "k", "lf"},
    {"no final line end", "[s]\r\nk=end", "s", "k", "end"},
    {"empty value is a value", "[s]\r\nk=\r\n", "s", "k", ""},
    {"value of a blank is empty", "[s]\r\nk= \r\n", "s", "k", ""},
    {"value of a dash", "[s]\r\nk=-\r\n", "s", "k", "-"},
    {"first of two records", "[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
    {"key in the next section is not found", "[s]\r\nj=1\r\n[t]\r\nk=2\r\n", "s", "k",
     std::nullopt},
    {"quoted value loses its quotes", "[s]\r\nk=\"a b\"\r\n", "s", "k", "a b"},
    {"key without equals sign has no value", "[s]\r\nk\r\n", "s", "k", std::nullopt},
    {"comment is found by its whole name", "[s]\r\n;k=1\r\n", "s", ";k", "1"},
    {"header without bracket is not a section", "[s\r\nk=1\r\n", "s", "k", std::nullopt},
    {"record before any section", "k=1\r\n[s]\r\nj=2\r\n", "s", "k", std::nullopt},
    {"value with the equals sign", "[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
    {"day record", "[RidiZorivoz_day]\r\n2026-12-07=1000 200 0 0 5000 300  __\r\n",
     "RidiZorivoz_day", "2026-12-07", "1000 200 0 0 5000 300  __"},
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ProfileValueContract : public testing::TestWithParam<ValueCase> {};

TEST_P(ProfileValueContract, ReadsAsTheWindowsCallDoes) {
  const ValueCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  // Written byte for byte, so CR LF and LF line ends reach the reader as the case gives them.
  if (c.content) WriteFileBytes(file, c.content);
  EXPECT_EQ(platform::CreateSystemProfileFiles()->ReadValue(c.section, c.key, file), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileValueContract, testing::ValuesIn(kValueCases), CaseName());

// Values and sections are read whole, however long: past the sizes at which
// the Windows calls' buffers grow.
TEST(ProfileContract, LongValuesReadWhole) {
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  std::string text = "[s]\r\n";
  std::vector<std::string> values;
  // The lengths sit on both sides of 256, 4096 and 65536, plus one well beyond. Each key carries
  // its length, so "k4096" holds 4096 characters of 'v'.
  for (size_t length : {254, 255, 256, 4095, 4096, 65534, 65535, 65536, 70000}) {
    values.push_back(std::string(length, 'v'));
    text += "k" + std::to_string(length) + "=" + values.back() + "\r\n";
  }
  WriteFileBytes(file, text);
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateSystemProfileFiles();
  for (const std::string& value : values)
    EXPECT_EQ(files->ReadValue("s", "k" + std::to_string(value.size()), file), value)
        << value.size();
}

TEST(ProfileContract, LongSectionsReadWhole) {
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  // Past 1 MiB of "key=value" texts.
  std::vector<platform::ProfileEntry> entries;
  std::string text = "[s]\r\n";
  // Each line has an 11-character key prefix plus the number, and runs about 30 bytes, so 40000
  // lines come to some 1.2 million bytes.
  for (int i = 0; i < 40000; ++i) {
    entries.push_back({"2026-12-07 " + std::to_string(i), std::to_string(i) + " 12345678"});
    text += entries.back().key + "=" + *entries.back().value + "\r\n";
  }
  // The trailing section checks that reading stops at the end of "s", not at the end of the file.
  WriteFileBytes(file, text + "[t]\r\nk=1\r\n");
  EXPECT_EQ(platform::CreateSystemProfileFiles()->ReadSection("s", file), entries);
}

using Entries = std::vector<platform::ProfileEntry>;

struct SectionCase {
  const char* name;
  const char* content;
  const char* section;
  Entries entries;
};

// ReadSection keeps file order, skips blank and ';' lines (which ReadValue would find by name),
// trims blanks and lists a key without '=' with no value. A missing file and a missing section
// both give an empty list.
const SectionCase kSectionCases[] = {
    {"missing file", kNoFile, "s", {}},
    {"missing section", "[t]\r\na=1\r\n", "s", {}},
    {"entries in file order",
     "[s]\r\nb=22\r\na=1\r\n[t]\r\nc=3\r\n",
     "s",
     {{"b", "22"}, {"a", "1"}}},
    {"blank lines and comments are left out", "[s]\r\n\r\n;note\r\na=1\r\n\r\n", "s", {{"a", "1"}}},
    {"blanks around names and values go", "[s]\r\n  a  =  1  \r\n", "s", {{"a", "1"}}},
    {"section name ignores case", "[SeC]\r\na=1\r\n", "sec", {{"a", "1"}}},
    {"LF line ends", "[s]\na=1\nb=2\n", "s", {{"a", "1"}, {"b", "2"}}},
    {"empty value", "[s]\r\na=\r\nb=2\r\n", "s", {{"a", ""}, {"b", "2"}}},
    {"value with the equals sign", "[s]\r\na=b=c\r\n", "s", {{"a", "b=c"}}},
    {"key without equals sign",
     "[s]\r\nflag\r\na=1\r\n",
     "s",
     {{"flag", std::nullopt}, {"a", "1"}}},
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class ProfileSectionContract : public testing::TestWithParam<SectionCase> {};

TEST_P(ProfileSectionContract, ListsAsTheWindowsCallDoes) {
  const SectionCase& c = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  if (c.content) WriteFileBytes(file, c.content);
  EXPECT_EQ(platform::CreateSystemProfileFiles()->ReadSection(c.section, file), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileSectionContract, testing::ValuesIn(kSectionCases),
                         CaseName());

struct WriteCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  // A deletion is a value of nullopt.
  std::optional<std::string_view> value;  // none deletes
  // Each listed section as it reads afterwards.
  std::vector<std::pair<const char*, Entries>> sections;
};

// A case-insensitive match keeps the stored spelling, as with "Key". A new record goes to the end
// of its own section and a new section to the end of the file. Given names lose their surrounding
// blanks. Deleting a missing key changes nothing.
const WriteCase kWriteCases[] = {
    {"creates the file", kNoFile, "s", "k", "v", {{"s", {{"k", "v"}}}}},
    {"adds a section", "[a]\r\nx=1\r\n", "b", "k", "v", {{"a", {{"x", "1"}}}, {"b", {{"k", "v"}}}}},
    {"replaces a record",
     "[s]\r\nk=old\r\nz=2\r\n",
     "s",
     "k",
     "new",
     {{"s", {{"k", "new"}, {"z", "2"}}}}},
    {"replaces whatever the case",
     "[S]\r\nKey=old\r\n",
     "s",
     "KEY",
     "new",
     {{"s", {{"Key", "new"}}}}},
    {"adds a record to its own section",
     "[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n",
     "s",
     "c",
     "3",
     {{"s", {{"a", "1"}, {"c", "3"}}}, {"t", {{"b", "2"}}}}},
    {"deletes a record", "[s]\r\na=1\r\nb=2\r\n", "s", "a", std::nullopt, {{"s", {{"b", "2"}}}}},
    {"deleting a missing key changes nothing",
     "[s]\r\na=1\r\n",
     "s",
     "x",
     std::nullopt,
     {{"s", {{"a", "1"}}}}},
    {"deleting in a missing file creates nothing", kNoFile, "s", "x", std::nullopt, {{"s", {}}}},
    {"LF file", "[s]\nk=1\nj=2\n", "s", "k", "2", {{"s", {{"k", "2"}, {"j", "2"}}}}},
    {"empty value", "[s]\r\nk=1\r\n", "s", "k", "", {{"s", {{"k", ""}}}}},
    {"blanks around the names replace the record",
     "[s]\r\nk=1\r\n",
     " s ",
     "\tk ",
     "2",
     {{"s", {{"k", "2"}}}}},
    {"hour record among others",
     "[RidiZorivoz_hour]\r\n2026-12-07 00=1000 200\r\n2026-12-07 01=0 0\r\n",
     "RidiZorivoz_hour",
     "2026-12-07 01",
     "5 6",
     {{"RidiZorivoz_hour", {{"2026-12-07 00", "1000 200"}, {"2026-12-07 01", "5 6"}}}}},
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
  // The result is not checked here; only the sections read back afterwards are judged, through the
  // same object.
  files.WriteValue(c.section, c.key, c.value, file);
  for (const auto& [section, expected] : c.sections)
    EXPECT_EQ(files.ReadSection(section, file), expected) << "section " << section;
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileWriteContract, testing::ValuesIn(kWriteCases), CaseName());

TEST(ProfileContract, NewFileIsWrittenWithCrlfLineEnds) {
  TempDirectory directory;
  std::string file = directory.Path("new.ini");
  ASSERT_TRUE(platform::CreateSystemProfileFiles()->WriteValue("s", "k", "v", file));
  // These exact bytes show that a new file gets CR LF line ends.
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\nk=v\r\n");
}

TEST(ProfileContract, ValueWrittenReadsBackAfterOtherWrites) {
  TempDirectory directory;
  std::string file = directory.Path("data.ini");
  std::unique_ptr<platform::ProfileFiles> system = platform::CreateSystemProfileFiles();
  platform::ProfileFiles& files = *system;
  for (int hour = 0; hour < 24; ++hour) {
    // Pads the hour to two digits, so 9 becomes "09". Each value is the hour times 1000, so hour
    // 13 holds "13000".
    std::string key = "2026-12-07 " + std::string(hour < 10 ? "0" : "") + std::to_string(hour);
    files.WriteValue("RidiZorivoz_hour", key, std::to_string(hour * 1000), file);
  }
  // A middle record read after 23 other writes shows that later appends left it intact.
  EXPECT_EQ(files.ReadValue("RidiZorivoz_hour", "2026-12-07 13", file), "13000");
}

}  // namespace
