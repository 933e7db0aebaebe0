// Whole-file replacement on the system's file layer, on both platforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_streams.h"
#include "support/temp_directory.h"

namespace {

// The old text is far longer than the new, so any tail left from it would show. Empty text must
// give an empty file. No ".tmp" file beside the target may remain after either call.
TEST(FileStreamsReplaceTest, TheFileIsReplacedWholeAndNoTemporaryStays) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string path = directory.Path("quorvel.prom");
  WriteFileBytes(path, std::string(10'000, 'o'));
  const std::string text = "quorvel_up 1\n";
  ASSERT_TRUE(streams->ReplaceAtomically(path, text));
  EXPECT_EQ(ReadFileBytes(path), text);
  ASSERT_TRUE(streams->ReplaceAtomically(path, ""));
  EXPECT_EQ(ReadFileBytes(path), "");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// When the parent directory does not exist, the call fails and nothing at all is written in the
// temporary directory.
TEST(FileStreamsReplaceTest, AMissingDirectoryFailsAndLeavesNothing) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string path = directory.Path("missing") + "/quorvel.prom";
  EXPECT_FALSE(streams->ReplaceAtomically(path, "x"));
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

// A stale ".tmp" file must be truncated, not appended to, and gone afterwards.
TEST(FileStreamsReplaceTest, AFileInTheWayOfTheTemporaryIsReplacedNotAppendedTo) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string path = directory.Path("quorvel.prom");
  WriteFileBytes(path + ".tmp", "left from before\n");
  ASSERT_TRUE(streams->ReplaceAtomically(path, "new\n"));
  EXPECT_EQ(ReadFileBytes(path), "new\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

}  // namespace
