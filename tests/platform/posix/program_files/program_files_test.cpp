/*
 * Checks that ProgramDirectory returns the directory of the running executable, as /proc/self/exe
 * resolves it, with a trailing slash.
 */
#include "platform/program_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

TEST(ProgramDirectory, IsTheRealDirectoryOfTheRunningProgram) {
  char path[PATH_MAX];
  // readlink does not terminate the buffer, so the returned length builds the string; one byte is
  // kept spare.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  ASSERT_GT(length, 0);
  std::string program(path, static_cast<size_t>(length));
  std::string directory = platform::ProgramDirectory();
  EXPECT_EQ(directory, program.substr(0, program.rfind('/') + 1));
  EXPECT_EQ(directory.back(), '/');
}

}  // namespace
