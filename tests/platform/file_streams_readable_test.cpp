// Whether a file opens for reading, on both platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_streams.h"
#include "support/temp_directory.h"

namespace {

// 18 is the byte count of the written text, newline included.
TEST(FileStreamsReadableTest, AFileGivesItsSize) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string path = directory.Path("RidiZorivoz.log");
  WriteFileBytes(path, "[RidiZorivoz_day]\n");
  platform::Result<platform::FileFacts> facts = streams->QueryReadable(path);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 18u);
}

// A missing path and a directory at the same path fail in different ways. One is kMissing; the
// other is kUnusable with the reason "a directory".
TEST(FileStreamsReadableTest, TellsAMissingFileFromADirectory) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string path = directory.Path("RidiZorivoz.log");
  platform::Result<platform::FileFacts> missing = streams->QueryReadable(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, platform::Failure::kMissing);
  // The same path now names a directory, and only that changes between the two queries.
  std::filesystem::create_directory(path);
  platform::Result<platform::FileFacts> folder = streams->QueryReadable(path);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().failure, platform::Failure::kUnusable);
  EXPECT_EQ(folder.error().reason, "a directory");
}

}  // namespace
