// The profile calls of a program that only reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/profile_files.h"
#include "support/temp_directory.h"

namespace {

// Reading returns the record. Both writes are refused, to the existing file and to a file that
// does not exist; the file's bytes stay as written and no new file is created.
TEST(ReadOnlyProfileFiles, ReadsRecordsAndWritesNothing) {
  TempDirectory directory;
  std::string file = directory.Path("day.log");
  WriteFileBytes(file, "[s]\r\na=1\r\n");
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateReadOnlyProfileFiles();

  EXPECT_EQ(files->ReadValue("s", "a", file), "1");
  EXPECT_FALSE(files->WriteValue("s", "a", "2", file));
  EXPECT_FALSE(files->WriteValue("s", "b", "2", directory.Path("new.log")));
  EXPECT_EQ(ReadFileBytes(file), "[s]\r\na=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(directory.Path("new.log")));
}

// A value of (1<<20)+1 characters makes the read return nullopt. TakeDamagedFiles then reports the
// file once and empties its list, so a second call returns nothing.
TEST(ReadOnlyProfileFiles, TellsADamagedFileOnce) {
  TempDirectory directory;
  std::string file = directory.Path("day.log");
  WriteFileBytes(file, "[s]\r\na=" + std::string((1 << 20) + 1, 'x') + "\r\n");
  std::unique_ptr<platform::ProfileFiles> files = platform::CreateReadOnlyProfileFiles();

  EXPECT_EQ(files->ReadValue("s", "a", file), std::nullopt);
  EXPECT_EQ(files->TakeDamagedFiles(), std::vector<std::string>{file});
  EXPECT_TRUE(files->TakeDamagedFiles().empty());
}

}  // namespace
