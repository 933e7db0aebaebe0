#include "agent/settings/program_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(ProgramFolder, PathToBufferCutsTheNameToTheBufferAndTerminates) {
  const std::string directory = platform::ProgramDirectory();
  ProgramFolder folder(directory);
  struct Case {
    size_t room;  // bytes beyond the directory
    std::string expectedName;
  } cases[] = {{10, "QuorvelAg"}, {1, ""}, {20, "QuorvelAgent.1.log"}};
  for (const Case& c : cases) {
    size_t size = directory.size() + c.room;
    std::vector<char> buffer(size + 4, '#');
    EXPECT_EQ(folder.PathToBuffer(buffer.data(), size, "QuorvelAgent.1.log"), buffer.data());
    EXPECT_EQ(std::string(buffer.data()), directory + c.expectedName);
    EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  }
}

TEST(ProgramFolder, PathToBufferCutsTheDirectoryWhenItAloneDoesNotFit) {
  char buffer[4] = {'#', '#', '#', '#'};
  ProgramFolder("/opt/quorvel/").PathToBuffer(buffer, 3, "x");
  EXPECT_EQ(std::string(buffer), "/o");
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
