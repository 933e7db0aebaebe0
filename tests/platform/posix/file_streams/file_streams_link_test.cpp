// The root service writes its log and textfile where other users may write too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/file_streams.h"
#include "support/temp_directory.h"

namespace {

TEST(FileStreamsLinkTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string victim = directory.Path("victim");
  const std::string path = directory.Path("quorvel.prom");
  WriteFileBytes(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_TRUE(streams->ReplaceAtomically(path, "quorvel_up 1\n"));
  EXPECT_EQ(ReadFileBytes(victim), "precious\n");
  EXPECT_EQ(ReadFileBytes(path), "quorvel_up 1\n");
}

// A link planted at a log file's name: appending, or starting it afresh, must
// neither write to the file it points at nor truncate it.
TEST(FileStreamsLinkTest, LogFilesAreNotOpenedThroughALink) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  const std::string victim = directory.Path("victim");
  const std::string log = directory.Path("QuorvelAgent.2.log");
  WriteFileBytes(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  for (platform::OpenMode mode : {platform::OpenMode::kAppend, platform::OpenMode::kReplace}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(streams->Open(log, mode), nullptr);
    EXPECT_EQ(ReadFileBytes(victim), "precious\n");
  }
}

TEST(FileStreamsLinkTest, LogFilesAreMadePrivateWhateverTheUmask) {
  TempDirectory directory;
  auto streams = platform::CreateSystemFileStreams();
  mode_t previous = umask(0);
  for (platform::OpenMode mode : {platform::OpenMode::kAppend, platform::OpenMode::kReplace}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const std::string log =
        directory.Path("made-" + std::to_string(static_cast<int>(mode)) + ".log");
    std::unique_ptr<platform::FileStream> stream = streams->Open(log, mode);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write("x"), 1u);
    stream.reset();
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(log), "x");
  }
  umask(previous);
}

}  // namespace
