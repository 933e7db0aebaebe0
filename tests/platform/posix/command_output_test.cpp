/*
 * Runs fixed programs through RunCommand and checks several rules. The child sees only a fixed
 * PATH and LC_ALL, and program paths must be absolute. Standard output and the exit code come
 * back, but standard error does not. A program still running at the time limit gives no result.
 */
#include "file_server/command_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace platform;
using namespace platform::posix;
using namespace std::chrono_literals;

TEST(RunCommand, ChildGetsOnlyTheFixedEnvironment) {
  // The PATH is saved here so the planted PATH set below can be undone once the command has run.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("LD_LIBRARY_PATH", "/nonexistent", 1);
  setenv("PATH", "/tmp/planted:/usr/bin:/bin", 1);
  setenv("QUORVEL_INHERITED", "yes", 1);
  std::optional<CommandOutput> output = RunCommand({"/usr/bin/env"}, 5s);
  setenv("PATH", path.c_str(), 1);
  unsetenv("LD_LIBRARY_PATH");
  unsetenv("QUORVEL_INHERITED");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nLC_ALL=C\n");
}

TEST(RunCommand, OnlyAbsoluteProgramPaths) {
  // A bare name, a relative path and an empty name are each refused, as is an empty argument list.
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
  // The shell execs sleep, so the process left to end is the sleep itself. The 10 s bound catches
  // a limit that is never enforced.
  EXPECT_FALSE(RunCommand({"/bin/sh", "-c", "exec sleep 30"}, 300ms)) << "killed at the limit";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
