// QuorvelHistory reading a day file that a crashed writer left with a journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "profile_files/durable_files.h"
#include "profile_files/ini_journal.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/temp_directory.h"

namespace {

const std::string kOld = "[RidiZorivoz_day]\r\n2026-01-01=1000 0  __\r\n";
const std::string kNew = "[RidiZorivoz_day]\r\n2026-01-01=5000 0 70 0  __\r\n";

struct JournalCase {
  const char* name;
  bool torn;
  const char* row;
};

class HistoryProcess : public testing::TestWithParam<JournalCase> {};

TEST_P(HistoryProcess, ReadsWhatRecoveryWouldLeaveAndChangesNoFile) {
  TempDirectory directory;
  std::string file = directory.Path("RidiZorivoz.log");
  WriteFileBytes(file, kOld);
  platform::posix::OsDurableFiles disk;
  int fd = open(file.c_str(), O_RDONLY);
  ASSERT_TRUE(platform::posix::WriteJournal(
      disk, file, fd,
      {.offset = 0, .bytes = kNew, .oldSize = kOld.size(), .newSize = kNew.size()}));
  close(fd);
  std::string journal = platform::posix::JournalPath(file);
  if (GetParam().torn) {
    ASSERT_EQ(truncate(journal.c_str(), 40), 0);
  }
  std::string journalBefore = ReadFileBytes(journal);

  int status = -1;
  std::string out = RunAndCapture({QUORVEL_HISTORY_PATH, "--dir", directory.path().string(),
                                   "--days", "--from", "2026-01-01", "--to", "2026-01-01"},
                                  &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find(GetParam().row), std::string::npos) << out;
  EXPECT_EQ(ReadFileBytes(file), kOld);
  EXPECT_EQ(ReadFileBytes(journal), journalBefore);
}

const JournalCase kJournalCases[] = {
    {"complete journal", false, "2026-01-01     5.07 kB         0 B     5.07 kB"},
    {"torn journal", true, "2026-01-01     1.00 kB         0 B     1.00 kB"},
};

INSTANTIATE_TEST_SUITE_P(Table, HistoryProcess, testing::ValuesIn(kJournalCases), CaseName());

// A directory fails to read for root too.
TEST(HistoryProcessFailure, ADirectoryInPlaceOfTheDayFileIsNamed) {
  TempDirectory directory;
  std::filesystem::create_directory(directory.Path("RidiZorivoz.log"));
  std::string output = directory.Path("output.txt");
  ChildProcess history({QUORVEL_HISTORY_PATH, "--dir", directory.path().string(), "--days"},
                       Input::kNone, output);
  EXPECT_EQ(history.Wait(), 1);
  EXPECT_EQ(ReadFileBytes(output), "QuorvelHistory: " + directory.Path("RidiZorivoz.log") +
                                       ": cannot be read (a directory)\n");
}

}  // namespace
