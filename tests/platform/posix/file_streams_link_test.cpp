// The root service writes its textfile where other users may write too.
#include <gtest/gtest.h>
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
  ASSERT_TRUE(streams->ReplaceAtomically(path.c_str(), "quorvel_up 1\n", 13));
  EXPECT_EQ(ReadFileBytes(victim), "precious\n");
  EXPECT_EQ(ReadFileBytes(path), "quorvel_up 1\n");
}

}  // namespace
