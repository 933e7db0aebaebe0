#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "io/unique_fd.h"

namespace platform::posix {

struct CommandOutput {
  int exitCode = 0;  // -1 when the program ended by a signal
  std::string out;
};

// The whole environment a program is run with: nothing inherited.
inline constexpr const char* kCommandEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                                      "LC_ALL=C"};

// Ends the commands run with it, from any thread, for good.
class CommandStop {
 public:
  CommandStop();
  void Stop();
  int fd() const { return fd_.get(); }  // readable once stopped

 private:
  UniqueFd fd_;
};

// Runs the program at the absolute path argv[0], without a shell, in a process
// group of its own, with no input, its errors discarded and
// kCommandEnvironment. Nothing when it could not be started, outran the limit
// or was stopped (its group is then killed).
std::optional<CommandOutput> RunCommand(const std::vector<std::string>& argv,
                                        std::chrono::milliseconds limit,
                                        const CommandStop* stop = nullptr);

}  // namespace platform::posix
