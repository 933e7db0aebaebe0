/*
 * Runs fixed programs through RunCommand and checks the fixed environment, absolute program paths,
 * the output and exit code, and the time limit. It then uses a CommandStop triggered from another
 * thread. The stop must end the program and the process that program started in the background,
 * and any later run given the same stop must fail.
 */
#include "file_server/command_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_directory.h"

namespace {

using namespace platform;
using namespace platform::posix;
using namespace std::chrono_literals;

TEST(RunCommand, ChildGetsOnlyTheFixedEnvironment) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  setenv("PATH", "/tmp/planted:/usr/bin:/bin", 1);
  setenv("QUORVEL_INHERITED", "yes", 1);
  std::optional<CommandOutput> output = RunCommand({"/usr/bin/env"}, 5s);
  setenv("PATH", path.c_str(), 1);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("QUORVEL_INHERITED");
  ASSERT_TRUE(output);
  // The planted PATH, library path and extra variable must not reach the child; only the two fixed
  // variables appear.
  EXPECT_EQ(output->out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}

TEST(RunCommand, OnlyAbsoluteProgramPaths) {
  for (const char* program : {"env", "usr/bin/env", "./env", ""}) {
    EXPECT_FALSE(RunCommand({program}, 5s)) << program;
  }
  EXPECT_FALSE(RunCommand({}, 5s));
}

TEST(RunCommand, OutputExitCodeAndTimeLimit) {
  std::optional<CommandOutput> output =
      RunCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "out\n");
  EXPECT_EQ(output->exitCode, 3);

  EXPECT_FALSE(RunCommand({"/nonexistent/program"}, 5s));

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunCommand({"/bin/sh", "-c", "exec sleep 30"}, 300ms)) << "killed at the limit";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A stop from another thread ends the program and what it started, where the
// limit would have let them finish; a stopped command runs no more.
TEST(CommandStop, EndsTheProgramAndWhatItStarted) {
  TempDirectory dir;
  const std::string started = dir.Path("started");
  CommandStop stop;
  std::thread stopper([&] {
    // Waits up to 500 × 10 ms, about 5 s, for the shell to write its child's pid, so the stop
    // comes while that child sleeps.
    for (int attempt = 0; attempt < 500 && FileLines(started).empty(); ++attempt) {
      std::this_thread::sleep_for(10ms);
    }
    stop.Stop();
  });
  std::optional<CommandOutput> output = RunCommand(
      {"/bin/sh", "-c", "sleep 30 & echo $! > " + started + "; wait; echo finished"}, 60s, &stop);
  stopper.join();
  // gtest builds the streamed message only when the check fails, so output->out is read only when
  // output holds a value.
  EXPECT_FALSE(output) << output->out;
  std::vector<std::string> lines = FileLines(started);
  ASSERT_EQ(lines.size(), 1u);
  // Gone, or a zombie, once the kill has had time to land.
  bool ended = false;
  std::string text;
  // Up to 100 checks 100 ms apart, about 10 s, for the kill to land.
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(100ms);
    text = ReadFileBytes("/proc/" + lines[0] + "/stat");
    size_t name = text.rfind(')');
    // In /proc/<pid>/stat the state letter comes two characters after the last ')', which closes
    // the command name. A zero state means a zombie, and an empty read counts as the process being
    // gone.
    ended = text.empty() || (name != std::string::npos && text.substr(name + 2, 1) == "Z");
  }
  EXPECT_TRUE(ended) << "the program's child still runs: " << text;

  // The same stop is passed again: this run must give nothing, even though its limit is 60 s.
  EXPECT_FALSE(RunCommand({"/bin/sh", "-c", "sleep 30; echo late"}, 60s, &stop))
      << "once stopped, for good";
}

}  // namespace
