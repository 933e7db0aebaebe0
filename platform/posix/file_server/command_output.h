#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform::posix {

struct CommandOutput {
  int exitCode = 0;  // -1 when the program ended by a signal
  std::string out;
};

// The whole environment a program is run with: nothing inherited.
inline constexpr const char* kCommandEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                      "LC_ALL=C"};

// Runs the program at the absolute path argv[0], without a shell, with no
// input, its errors discarded and kCommandEnvironment. Nothing when it could
// not be started or outran the limit (it is then killed).
std::optional<CommandOutput> RunCommand(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit);

}  // namespace platform::posix
