/*
 * Tests SettingsRegistry, which reads numbers and strings by key and name from an admin's file
 * with bracketed registry-style key headers. The cases cover number parsing and the default for
 * anything out of range or not a number, missing files and keys, and permission checks that reject
 * the whole file and explain why. They also cover the failure kinds a Result carries.
 */
#include "registry/settings_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/settings/registry_settings.h"
#include "support/result_text.h"
#include "support/temp_directory.h"

namespace {

using platform::posix::SettingsRegistry;

// The key as a caller passes it, without the HKEY_LOCAL_MACHINE prefix that the file's headers
// carry.
const char* kAgentKey = "SOFTWARE\\Halvarden\\Quorvel\\agent";

// Each name expects its parsed value or the default 7. The default comes when the value is absent,
// above 32 bits, negative, a word, empty, followed by other characters, or under another key.
// Names match regardless of case, so log_size_limit finds LOG_SIZE_LIMIT, and 0x1000 reads as hex,
// giving 4096.
TEST(SettingsRegistry, ValuesComeFromTheAdminsFile) {
  TempDirectory directory;
  std::string file = directory.Path("agent.conf");
  WriteFileBytes(file,
                 "; Quorvel agent settings\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n"
                 "log_yes = 0\n"
                 "LOG_SIZE_LIMIT = 0x1000\n"
                 "max = 4294967295\n"
                 "over = 4294967296\n"
                 "negative = -1\n"
                 "words = many\n"
                 "empty =\n"
                 "trailing = 12abc\n"
                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"
                 "elsewhere = 5\n");
  SettingsRegistry registry(file);
  struct Case {
    const char* name;
    uint32_t expected;
  } cases[] = {
      {"log_yes", 0}, {"log_size_limit", 4096}, {"max", 4294967295u},
      {"over", 7},    {"negative", 7},          {"words", 7},
      {"empty", 7},   {"trailing", 7},          {"elsewhere", 7},
      {"absent", 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadRegistryDword(registry, kAgentKey, c.name, 7), c.expected) << c.name;
}

// An absent file and a file lacking the agent key both give the caller's default, 1 here.
TEST(SettingsRegistry, MissingFileOrKeyGivesTheDefault) {
  TempDirectory directory;
  SettingsRegistry missing(directory.Path("absent.conf"));
  EXPECT_EQ(ReadRegistryDword(missing, kAgentKey, "log_yes", 1), 1u);
  std::string file = directory.Path("agent.conf");
  WriteFileBytes(file, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nlog_yes=0\n");
  SettingsRegistry other(file);
  EXPECT_EQ(ReadRegistryDword(other, kAgentKey, "log_yes", 1), 1u);
}

// A settings file that another user could have written is not used at all.
TEST(SettingsRegistry, AFileOthersCouldChangeIsIgnoredAndSaysWhy) {
  // unusable is text that Unusable() must contain. The world-writable message names the group as
  // well as others, while the group-writable one names only the group.
  struct Case {
    const char* name;
    mode_t fileMode;
    bool link;
    const char* unusable;  // "" when the file is used
  } cases[] = {
      {"private", 0640, false, ""},
      {"world-writable", 0666, false, "agent.conf is writable by its group and by others"},
      {"group-writable", 0660, false, "agent.conf is writable by its group"},
      {"a link", 0640, true, "agent.conf is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    // The settings are written under another name, given their mode, and then renamed or linked to
    // agent.conf. So in the link case, agent.conf points at a private file and is still refused.
    std::string real = directory.Path("real.conf");
    std::string file = directory.Path("agent.conf");
    WriteFileBytes(real, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\nlog_yes=0\n");
    chmod(real.c_str(), c.fileMode);
    if (c.link)
      ASSERT_EQ(symlink(real.c_str(), file.c_str()), 0);
    else
      ASSERT_EQ(rename(real.c_str(), file.c_str()), 0);
    SettingsRegistry registry(file);
    // A case is used when its message is empty; log_yes then reads 0 from the file, and otherwise
    // it takes the default 1.
    const bool used = *c.unusable == 0;
    EXPECT_EQ(ReadRegistryDword(registry, kAgentKey, "log_yes", 1), used ? 0u : 1u);
    if (used) {
      EXPECT_EQ(registry.Unusable(), "");
    } else {
      EXPECT_NE(registry.Unusable().find(c.unusable), std::string::npos) << registry.Unusable();
      EXPECT_NE(registry.Unusable().find("every setting takes its default"), std::string::npos);
    }
  }
}

// ReadNumber tells a value that is present but not a number, kUnusable, from a name that is
// absent, kMissing.
TEST(SettingsRegistry, ANumberThatIsNoneIsUnusableAndAnAbsentOneMissing) {
  TempDirectory directory;
  std::string file = directory.Path("agent.conf");
  WriteFileBytes(file, "[HKEY_LOCAL_MACHINE\\K]\nv=1\nw=many\n");
  SettingsRegistry registry(file);
  platform::Result<uint32_t> number = registry.ReadNumber("K", "v");
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, 1u);
  EXPECT_EQ(registry.ReadNumber("K", "w").error().failure, platform::Failure::kUnusable);
  EXPECT_EQ(registry.ReadNumber("K", "x").error().failure, platform::Failure::kMissing);
}

// Strings come back with surrounding blanks trimmed, and an empty value gives an empty string. A
// line with no '=' is no record, and a value of exactly kRegistryStringLimit characters is already
// unusable.
TEST(SettingsRegistry, StringsAreTheValuesTrimmedText) {
  TempDirectory directory;
  std::string file = directory.Path("agent.conf");
  WriteFileBytes(file,
                 "[HKEY_LOCAL_MACHINE\\K]\n"
                 "list =  10.0.0.0/8, ::1  \n"
                 "number = 12\n"
                 "empty =\n"
                 "bare\n"
                 "long = " +
                     std::string(platform::kRegistryStringLimit, 'x') + "\n");
  SettingsRegistry registry(file);
  struct Case {
    const char* name;
    const char* outcome;
  } cases[] = {
      {"list", "10.0.0.0/8, ::1"}, {"number", "12"},        {"empty", ""},
      {"bare", "<missing>"},       {"absent", "<missing>"}, {"long", "<unusable>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TextOrFailure(registry.ReadText("K", c.name)), c.outcome) << c.name;
  // A missing file gives missing for strings too.
  SettingsRegistry missing(directory.Path("absent.conf"));
  EXPECT_EQ(TextOrFailure(missing.ReadText("K", "list")), "<missing>");
}

}  // namespace
