// The log's file pair on real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/log/log_file_set.h"
#include "support/temp_directory.h"

namespace {

struct DiskLog {
  TempDirectory directory;
  std::string path0 = directory.Path("QuorvelAgent.1.log");
  std::string path1 = directory.Path("QuorvelAgent.2.log");
  LogFileSet set;
  std::unique_ptr<platform::FileStreams> system = platform::CreateSystemFileStreams();
  platform::FileStreams& files = *system;

  LogFilesOpened Open(uint32_t limit) {
    return LogFileSetOpen(files, set, {limit, path0}, {limit, path1});
  }
  void Write(const std::string& piece) {
    LogFileSetWrite(files, set, piece);
    LogFileSetClose(set);
  }
};

TEST(LogFilesOnDisk, CreatesBothFilesAndRotates) {
  DiskLog log;
  EXPECT_EQ(log.Open(8), LogFilesOpened::kBoth);
  EXPECT_TRUE(std::filesystem::exists(log.path0));
  EXPECT_TRUE(std::filesystem::exists(log.path1));
  log.Write("1234");
  log.Write("567");
  log.Write("89");
  EXPECT_EQ(ReadFileBytes(log.path0), "1234567");
  EXPECT_EQ(ReadFileBytes(log.path1), "89");
}

TEST(LogFilesOnDisk, EqualTimesContinueInTheSecondFile) {
  DiskLog log;
  WriteFileBytes(log.path0, "first");
  WriteFileBytes(log.path1, "second");
  auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(log.path0, when);
  std::filesystem::last_write_time(log.path1, when);
  log.Open(1000);
  log.Write("+");
  EXPECT_EQ(ReadFileBytes(log.path1), "second+");
  EXPECT_EQ(ReadFileBytes(log.path0), "first");
}

TEST(LogFilesOnDisk, OversizedFileAtStartGivesWayToTheOther) {
  DiskLog log;
  WriteFileBytes(log.path0, std::string(100, 'o'));
  log.Open(50);
  log.Write("new");
  EXPECT_EQ(ReadFileBytes(log.path1), "new");
  EXPECT_EQ(ReadFileBytes(log.path0).size(), 100u);
}

TEST(LogFilesOnDisk, FileDeletedBetweenEntriesComesBack) {
  DiskLog log;
  log.Open(1000);
  log.Write("a");
  std::filesystem::remove(log.path0);
  log.Write("b");
  EXPECT_EQ(ReadFileBytes(log.path0), "b");
}

TEST(LogFilesOnDisk, DirectoryThatCannotBeWrittenLosesTheFileTextOnly) {
  DiskLog log;
  log.path0 = log.directory.Path("missing/QuorvelAgent.1.log");
  log.path1 = log.directory.Path("missing/QuorvelAgent.2.log");
  EXPECT_EQ(log.Open(1000), LogFilesOpened::kOneNotCreated);
  log.Write("lost");
  EXPECT_FALSE(std::filesystem::exists(log.path0));
  EXPECT_EQ(log.set.entries[0].count, 0u);
}

}  // namespace
