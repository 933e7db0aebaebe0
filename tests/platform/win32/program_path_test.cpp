#include "program_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::win32::DirectoryOfProgramPath;

TEST(ProgramPath, DriveAndDirectoryAsSplitPathGivesThem) {
  struct Case {
    const char* path;
    const char* directory;
  } cases[] = {
      {"C:\\Apps\\Agent\\agent.exe", "C:\\Apps\\Agent\\"},
      {"D:\\agent.exe", "D:\\"},
      {"\\\\host\\share\\dir\\agent.exe", "\\\\host\\share\\dir\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryOfProgramPath(c.path), c.directory) << c.path;
}

TEST(ProgramPath, DirectoryIsCutTo255Bytes) {
  std::string longDirectory = "C:\\" + std::string(300, 'd') + "\\agent.exe";
  std::string directory = DirectoryOfProgramPath(longDirectory.c_str());
  EXPECT_LE(directory.size(), 2u + 255u);
}

}  // namespace
