// QuorvelHistory reading a day file that a crashed writer left with a journal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_process.h"
#include "profile_files/durable_files.h"
#include "profile_files/ini_journal.h"
#include "support/case_name.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_directory.h"

namespace {

// The day file on disk and the content the journal offers in its place; 1000 in kOld against 5000
// and 70 in kNew let the output tell which one was read.
const std::string kOld = "[RidiZorivoz_day]\r\n2026-01-01=1000 0  __\r\n";
const std::string kNew = "[RidiZorivoz_day]\r\n2026-01-01=5000 0 70 0  __\r\n";

// One table row: name labels the case, torn cuts the journal short, and row is the line the output
// must contain.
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
  // The journal describes replacing the whole file, from offset 0 to kNew's size, yet the file
  // still holds kOld, as after a writer that stopped before applying it.
  ASSERT_TRUE(platform::posix::WriteJournal(
      disk, file, fd,
      {.offset = 0, .bytes = kNew, .oldSize = kOld.size(), .newSize = kNew.size()}));
  close(fd);
  std::string journal = platform::posix::JournalPath(file);
  if (GetParam().torn) {
    // 40 bytes is less than kNew's 47 bytes alone, so the cut journal cannot carry the
    // replacement.
    ASSERT_EQ(truncate(journal.c_str(), 40), 0);
  }
  // The journal's bytes are kept so the test can show the reader replayed nothing and removed
  // nothing.
  std::string journalBefore = ReadFileBytes(journal);

  int status = -1;
  std::string out = RunAndCapture({QUORVEL_HISTORY_PATH, "--dir", directory.path().string(),
                                   "--days", "--from", "2026-01-01", "--to", "2026-01-01"},
                                  &status);
  EXPECT_EQ(status, 0) << out;
  // The row must reflect the journal when it is complete and the old content when it is torn, as
  // recovery would leave the file.
  EXPECT_NE(out.find(GetParam().row), std::string::npos) << out;
  EXPECT_EQ(ReadFileBytes(file), kOld);
  EXPECT_EQ(ReadFileBytes(journal), journalBefore);
}

// 5.07 kB is 5000 and 70 from kNew together, 5070 bytes; 1.00 kB is the 1000 of kOld.
const JournalCase kJournalCases[] = {
    {"complete journal", false, "2026-01-01     5.07 kB         0 B     5.07 kB"},
    {"torn journal", true, "2026-01-01     1.00 kB         0 B     1.00 kB"},
};

INSTANTIATE_TEST_SUITE_P(Table, HistoryProcess, testing::ValuesIn(kJournalCases), CaseName());

// A directory fails to read for root too.
TEST(HistoryProcessFailure, ADirectoryInPlaceOfTheDayFileIsNamed) {
  TempDirectory directory;
  // A directory stands where the day file is read, and the command must exit 1 naming that path.
  std::filesystem::create_directory(directory.Path("RidiZorivoz.log"));
  std::string output = directory.Path("output.txt");
  ChildProcess history({QUORVEL_HISTORY_PATH, "--dir", directory.path().string(), "--days"},
                       Input::kNone, output);
  EXPECT_EQ(history.Wait(), 1);
  EXPECT_EQ(ReadFileBytes(output), "QuorvelHistory: " + directory.Path("RidiZorivoz.log") +
                                       ": cannot be read (a directory)\n");
}

// Dates long past, which the running agent does not write.
const std::string kAgentDays =
    "[RidiZorivoz_day]\n"
    "2024-06-01=1000 10 2000 20  __\n"
    "2025-06-01=5000000 0  __\n"
    "2025-06-02=0 0 0 0 7000 7  __\n"
    "2026-06-30=123456789 987654321  __\n";
const std::string kAgentUsers =
    "[days]\n"
    "2025-06-01=alice,5000000,0|10.0.0.7,5000000,0\n"
    "2026-06-30=alice,123,1 J%C3%B6rg,123456666,987654320|10.0.0.9,123456789,987654321\n";

// The agent's pages and its files read by the same command give the same.
TEST(HistoryProcessAgent, ThePagesGiveWhatTheFilesGive) {
  // The files are written after the agent reports ready; each view is then run once against the
  // directory and once against the pages, and the two outputs must match byte for byte, JSON
  // included.
  int port = FreePort();
  AgentProcess agent(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvarden\\Quorvel\\agent]\n"
      "metrics_show_names=1\n",
      {{"QUORVEL_METRICS_LISTEN", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(agent.WaitForNotification("READY=1"));
  WriteFileBytes(agent.FilePath("RidiZorivoz.log"), kAgentDays);
  WriteFileBytes(agent.FilePath("users.log"), kAgentUsers);
  std::string directory = agent.FilePath("");
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  // Over two years: the pages are read in three requests.
  const std::vector<std::vector<std::string>> views = {
      {"--days", "--from", "2024-06-01", "--to", "2026-06-30"},
      {"--days", "--from", "2024-06-01", "--to", "2026-06-30", "--json"},
      {"--months", "--from", "2024-01-01", "--to", "2026-06-30"},
      {"--users", "--from", "2024-06-01", "--to", "2026-06-30"},
      {"--clients", "--from", "2024-06-01", "--to", "2026-06-30", "--json"},
  };
  for (const std::vector<std::string>& view : views) {
    SCOPED_TRACE(view[0] + (view.back() == "--json" ? " --json" : ""));
    std::vector<std::string> fromFiles = {QUORVEL_HISTORY_PATH, "--dir", directory};
    std::vector<std::string> fromPages = {QUORVEL_HISTORY_PATH, "--url", url};
    fromFiles.insert(fromFiles.end(), view.begin(), view.end());
    fromPages.insert(fromPages.end(), view.begin(), view.end());
    int filesStatus = -1, pagesStatus = -1;
    std::string files = RunAndCapture(fromFiles, &filesStatus);
    std::string pages = RunAndCapture(fromPages, &pagesStatus);
    EXPECT_EQ(pagesStatus, 0) << pages;
    EXPECT_EQ(filesStatus, 0) << files;
    EXPECT_EQ(pages, files);
    // A row known to be in each view shows the two outputs are not both empty.
    const char* row = view[0] == "--users" ? "alice" : view[0] == "--clients" ? "10.0.0.9" : "2026";
    EXPECT_NE(files.find(row), std::string::npos) << files;
  }
}

TEST(HistoryProcessAgent, APortWithoutAnAgentIsUnknownForAnAlert) {
  // Nothing listens on this port, so an alert asked of it must exit 3 with a line naming the days
  // request it tried.
  int port = FreePort();
  std::string url = "http://[::1]:" + std::to_string(port);
  int status = -1;
  std::string out =
      RunAndCapture({QUORVEL_HISTORY_PATH, "--url", url, "--alert", "day", "1GB"}, &status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.rfind("QUORVEL UNKNOWN - " + url + "/api/days?from=", 0), 0u) << out;
}

}  // namespace
