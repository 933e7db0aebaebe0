// A writer killed at any instant leaves the old file or the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "platform/profile_files.h"
#include "support/temp_directory.h"

namespace {

// The section the writer rewrites, placed among 400 long lines, so each write rewrites a large
// file.
constexpr const char* kSection = "RidiZorivoz_day";

// One long line per day, the same text for a given day every time, so versions of the file differ
// only in the record line.
std::string DayLine(int day) {
  std::string line = "2016-01-" + std::to_string(1000 + day) + "=";
  for (int i = 0; i < 48; ++i) line += std::to_string(1234567890123LL + i * day) + " ";
  return line + " __\r\n";
}

// The whole file as it must look once the record holds record: the lines before it, then "record=N
// -N", then the rest.
std::string FileWith(const std::string& before, long record, const std::string& after) {
  return before + "record=" + std::to_string(record) + " " + std::to_string(-record) + "\r\n" +
         after;
}

// The child stores 1, 2, 3 and so on, and after each successful write reports the number over the
// pipe. It ends only when the parent kills it, or exits with status 3 on a failed write or 4 on a
// failed report.
[[noreturn]] void WriteForever(const std::string& file, int reportFd) {
  for (long n = 1;; ++n) {
    std::string value = std::to_string(n) + " " + std::to_string(-n);
    if (!platform::SystemProfileFiles().WriteString(kSection, "record", value.c_str(),
                                                    file.c_str()))
      _exit(3);
    if (write(reportFd, &n, sizeof n) != sizeof n) _exit(4);
  }
}

TEST(CrashSafety, KilledWriterLeavesTheOldOrTheNewFile) {
  TempDirectory directory;
  std::string file = directory.Path("RidiZorivoz.log");
  std::string before = std::string("[") + kSection + "]\r\n";
  std::string after;
  // The first 200 day lines go in the section before the record and the rest after it. A second
  // section follows, and it must survive every rewrite.
  for (int day = 0; day < 400; ++day) (day < 200 ? before : after) += DayLine(day);
  after += "\r\n[other]\r\nkeep=1\r\n";

  // A fixed seed makes the kill times the same from run to run.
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
    std::string text = ReadFileBytes(file);
    bool matches = false;
    // With nothing reported, last is 0. The file may then hold 1, if the first write finished
    // without being reported, or what the previous round left.
    long last = std::max(lastReported, 0L);
    long candidates[] = {last, last + 1, confirmed};
    for (long candidate : candidates)
      if (text == FileWith(before, candidate, after)) {
        matches = true;
        // The version that matched becomes the previous state for the next round.
        confirmed = candidate;
      }
    ASSERT_TRUE(matches) << "round " << round << ": torn file of " << text.size() << " bytes";
  }
}

}  // namespace
