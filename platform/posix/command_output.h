#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CommandOutput {
  int exitCode = 0;  // -1 when the program ended by a signal
  std::string out;
};

// Runs a program found through PATH, without a shell, with no input and its
// errors discarded. Nothing when it could not be started or outran the limit
// (it is then killed).
std::optional<CommandOutput> RunCommand(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit);

}  // namespace platform
