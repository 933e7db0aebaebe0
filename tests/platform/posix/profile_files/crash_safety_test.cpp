// A writer killed at any instant leaves the old content or the new one, as
// read through the profile layer, which completes or drops a journal left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "nothing_to_replay.h"
#include "platform/profile_files.h"
#include "profile_files/ini_journal.h"
#include "support/case_name.h"
#include "support/temp_directory.h"

namespace {

constexpr const char* kSection = "RidiZorivoz_day";

std::string DayLine(int day) {
  std::string line = "2016-01-" + std::to_string(1000 + day) + "=";
  for (int i = 0; i < 48; ++i) line += std::to_string(1234567890123LL + i * day) + " ";
  return line + " __\r\n";
}

// Odd records are longer, so every write moves the lines after the record
// and every other one also cuts the file shorter.
std::string RecordValue(long record) {
  std::string value = std::to_string(record) + " " + std::to_string(-record);
  if (record % 2 == 1) value += " " + std::string(300, '0');
  return value;
}

std::string FileWith(const std::string& before, long record, const std::string& after) {
  return before + "record=" + RecordValue(record) + "\r\n" + after;
}

// What a fresh start of the agent reads, which is then what the disk holds.
std::string ReadAfterRecovery(const std::string& file) {
  std::string text = ReadThroughFreshCache(file);
  EXPECT_EQ(ReadFileBytes(file), text);
  return text;
}

[[noreturn]] void WriteForever(const std::string& file, int reportFd) {
  for (long n = 1;; ++n) {
    std::string value = RecordValue(n);
    if (!platform::CreateSystemProfileFiles()->WriteValue(kSection, "record", value, file))
      _exit(3);
    if (write(reportFd, &n, sizeof n) != sizeof n) _exit(4);
  }
}

TEST(CrashSafety, KilledWriterLeavesTheOldOrTheNewFile) {
  TempDirectory directory;
  std::string file = directory.Path("RidiZorivoz.log");
  std::string before = std::string("[") + kSection + "]\r\n";
  std::string after;
  for (int day = 0; day < 800; ++day) (day < 100 ? before : after) += DayLine(day);
  after += "\r\n[other]\r\nkeep=1\r\n";

  std::mt19937 random(12345);
  long confirmed = 0;
  WriteFileBytes(file, FileWith(before, confirmed, after));
  for (int round = 0; round < 150; ++round) {
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(report[0]);
      WriteForever(file, report[1]);
    }
    close(report[1]);
    usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
    long reported = 0;
    long lastReported = -1;
    while (read(report[0], &reported, sizeof reported) == sizeof reported) lastReported = reported;
    close(report[0]);

    // Each round's writer counts from 1 again: the file holds the last write
    // it confirmed, or the one it was making, or (nothing confirmed) the file
    // as the previous round left it.
    std::string text = ReadAfterRecovery(file);
    bool matches = false;
    long last = std::max(lastReported, 0L);
    long candidates[] = {last, last + 1, confirmed};
    for (long candidate : candidates)
      if (text == FileWith(before, candidate, after)) {
        matches = true;
        confirmed = candidate;
      }
    ASSERT_TRUE(matches) << "round " << round << ": torn file of " << text.size() << " bytes";
  }
  ExpectNothingLeftToReplay(file);
}

struct KillPoint {
  const char* name;
  bool journalComplete;
  int eighthsInPlace;  // of the new tail written over the file before the kill
  bool newContent;
};

const KillPoint kKillPoints[] = {
    {"part-way through the journal", false, 0, false},
    {"between journal and write in place", true, 0, true},
    {"part-way through the write in place", true, 3, true},
    {"after the write in place", true, 8, true},
};

class CrashSafetyAt : public testing::TestWithParam<KillPoint> {};

// The writer's steps done by hand in a child that is then killed, so the
// kill lands exactly between two of them.
TEST_P(CrashSafetyAt, KilledWriterLeavesTheOldOrTheNewContent) {
  const KillPoint& point = GetParam();
  TempDirectory directory;
  std::string file = directory.Path("RidiZorivoz.log");
  std::string before = std::string("[") + kSection + "]\r\n";
  for (int day = 0; day < 400; ++day) before += DayLine(day);
  std::string old = FileWith(before, 1, "");
  std::string grown = FileWith(before, 123456789, "");
  WriteFileBytes(file, old);

  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) _exit(2);
    platform::posix::IniTail tail{.offset = before.size(),
                                  .bytes = grown.substr(before.size()),
                                  .oldSize = old.size(),
                                  .newSize = grown.size()};
    platform::posix::OsDurableFiles disk;
    if (!platform::posix::WriteJournal(disk, file, fd, tail)) _exit(3);
    // A writer killed while writing the journal leaves a part of it.
    if (!point.journalComplete && truncate(platform::posix::JournalPath(file).c_str(), 40) != 0)
      _exit(3);
    size_t inPlace = tail.bytes.size() * point.eighthsInPlace / 8;
    if (pwrite(fd, tail.bytes.data(), inPlace, static_cast<off_t>(tail.offset)) !=
        static_cast<ssize_t>(inPlace))
      _exit(4);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);
  EXPECT_EQ(ReadAfterRecovery(file), point.newContent ? grown : old);
  ExpectNothingLeftToReplay(file);
}

INSTANTIATE_TEST_SUITE_P(Table, CrashSafetyAt, testing::ValuesIn(kKillPoints), CaseName());

}  // namespace
