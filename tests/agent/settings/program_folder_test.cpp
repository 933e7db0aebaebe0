#include "agent/settings/program_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/program_files.h"
#include "support/temp_directory.h"

namespace {

TEST(ProgramDirectory, IsTheDirectoryOfThisProgramAndEndsInASeparator) {
  const std::string directory = platform::ProgramDirectory();
  ASSERT_FALSE(directory.empty());
  char last = directory.back();
  EXPECT_TRUE(last == '/' || last == '\\') << directory;
  EXPECT_TRUE(platform::PathExists(directory.c_str()));
  EXPECT_EQ(ProgramFolder(directory).directory(), directory);
}

TEST(ProgramFolder, JoinsDirectoryAndNameWithoutLimit) {
  std::string name(1000, 'n');
  ProgramFolder folder(platform::ProgramDirectory());
  EXPECT_EQ(folder.Path(name.c_str()), platform::ProgramDirectory() + name);
}

TEST(PathExists, TellsFilesAndDirectoriesFromNothing) {
  TempDirectory directory;
  WriteFileBytes(directory.Path("present"), "x");
  EXPECT_TRUE(platform::PathExists(directory.Path("present").c_str()));
  EXPECT_TRUE(platform::PathExists(directory.path().string().c_str()));
  EXPECT_FALSE(platform::PathExists(directory.Path("absent").c_str()));
  EXPECT_FALSE(platform::PathExists(directory.Path("absent/below").c_str()));
}

}  // namespace
