#include "agent/log/log_file_set.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_file_streams.h"

namespace {

using platform::FakeFileStreams;

constexpr const char* kPath0 = "C:\\Agent\\QuorvelAgent.1.log";
constexpr const char* kPath1 = "C:\\Agent\\QuorvelAgent.2.log";

struct Opened {
  LogFileSet set;
  LogFilesOpened result;
};

Opened Open(FakeFileStreams& files, uint32_t limit) {
  Opened opened;
  opened.result = LogFileSetOpen(files, opened.set, {limit, kPath0}, {limit, kPath1});
  return opened;
}

void Write(FakeFileStreams& files, LogFileSet& set, const std::string& piece) {
  LogFileSetWrite(files, set, piece);
  LogFileSetClose(set);
}

TEST(LogFileSetOpen, ContinuesInTheRightFile) {
  struct Side {
    bool exists;
    std::string content;
    int64_t modified;
  };
  struct Case {
    const char* name;
    Side first, second;
    int32_t current;
  } cases[] = {
      {"both missing", {false, "", 0}, {false, "", 0}, 0},
      {"both empty", {true, "", 5}, {true, "", 9}, 0},
      {"only the second has text", {true, "", 9}, {true, "x", 5}, 1},
      {"only the first has text", {true, "x", 5}, {true, "", 9}, 0},
      {"the first is newer", {true, "x", 9}, {true, "y", 5}, 0},
      {"the second is newer", {true, "x", 5}, {true, "y", 9}, 1},
      {"equal times", {true, "x", 7}, {true, "y", 7}, 1},
  };
  for (const Case& c : cases) {
    FakeFileStreams files;
    if (c.first.exists) files.files[kPath0] = {c.first.content, c.first.modified};
    if (c.second.exists) files.files[kPath1] = {c.second.content, c.second.modified};
    Opened opened = Open(files, 1000);
    EXPECT_EQ(opened.set.current, c.current) << c.name;
    EXPECT_EQ(opened.result, LogFilesOpened::kBoth) << c.name;
    EXPECT_TRUE(files.Exists(kPath0) && files.Exists(kPath1)) << c.name;
    EXPECT_EQ(files.openNow, 0) << c.name;
    EXPECT_EQ(opened.set.entries[0].count, c.first.content.size()) << c.name;
  }
}

TEST(LogFileSetOpen, FileThatCannotBeCreatedIsReported) {
  FakeFileStreams files;
  files.failOpen.insert(kPath1);
  Opened opened = Open(files, 1000);
  EXPECT_EQ(opened.result, LogFilesOpened::kOneNotCreated);
  EXPECT_EQ(opened.set.current, 0);
}

TEST(LogFileSetWrite, SwitchesFilesAtTheLimit) {
  FakeFileStreams files;
  Opened opened = Open(files, 10);
  Write(files, opened.set, "12345");
  Write(files, opened.set, "1234");
  EXPECT_EQ(files.files[kPath0].content, "123451234");
  Write(files, opened.set, "a");  // 9 + 1 reaches the limit
  EXPECT_EQ(opened.set.current, 1);
  EXPECT_EQ(files.files[kPath1].content, "a");
  Write(files, opened.set, "0123456789abc");  // alone over the limit: written whole
  EXPECT_EQ(files.files[kPath0].content, "0123456789abc");
}

TEST(LogFileSetWrite, LimitZeroKeepsOnlyTheLastPieceInEachFile) {
  FakeFileStreams files;
  Opened opened = Open(files, 0);
  for (const char* piece : {"one", "two", "three", "four"}) Write(files, opened.set, piece);
  EXPECT_EQ(files.files[kPath0].content, "four");
  EXPECT_EQ(files.files[kPath1].content, "three");
}

TEST(LogFileSetWrite, FileLargerThanTheLimitAtStartSwitchesAtOnce) {
  FakeFileStreams files;
  files.files[kPath0] = {std::string(50, 'o'), 9};
  Opened opened = Open(files, 20);
  ASSERT_EQ(opened.set.current, 0);
  Write(files, opened.set, "new");
  EXPECT_EQ(opened.set.current, 1);
  EXPECT_EQ(files.files[kPath1].content, "new");
  EXPECT_EQ(files.files[kPath0].content, std::string(50, 'o'));
}

TEST(LogFileSetWrite, FailedOpenWritesNothingAndKeepsTheCount) {
  FakeFileStreams files;
  Opened opened = Open(files, 1000);
  files.failOpen.insert(kPath0);
  Write(files, opened.set, "lost");
  EXPECT_EQ(opened.set.entries[0].count, 0u);
  files.failOpen.clear();
  Write(files, opened.set, "kept");
  EXPECT_EQ(files.files[kPath0].content, "kept");
}

TEST(LogFileSetWrite, DeletedFileIsCreatedAgain) {
  FakeFileStreams files;
  Opened opened = Open(files, 1000);
  Write(files, opened.set, "a");
  files.files.erase(kPath0);
  Write(files, opened.set, "b");
  EXPECT_EQ(files.files[kPath0].content, "b");
}

}  // namespace
