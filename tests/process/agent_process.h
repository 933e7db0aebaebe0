#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_directory.h"

// A value of the agent's environment that stands for the agent's own process id.
inline constexpr const char* kOwnPid = "self";

// A real QuorvelAgent started from a directory of its own, with the test as
// its service manager. The process is killed and reaped when this goes.
class AgentProcess {
 public:
  // environment: more variables for the agent, as name and value.
  explicit AgentProcess(const std::string& settings,
                        const std::vector<std::pair<std::string, std::string>>& environment = {});
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Next service-manager message, or "" when none came in time.
  std::string NextNotification(std::chrono::seconds timeout = std::chrono::seconds(10));
  // Reads messages until one contains the text; false when it did not come.
  bool WaitForNotification(const std::string& text);
  void Signal(int signal);
  // Exit code, or -1 when it did not end in time or was killed.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(10));
  std::string FilePath(const std::string& name) const { return directory_.Path(name); }
  const std::vector<std::string>& notifications() const { return notifications_; }
  // Its QUORVEL_CONSOLE_PORT, for readers of its console.
  int consolePort() const { return consolePort_; }
  pid_t pid() const { return pid_; }

 private:
  TempDirectory directory_;
  int socket_ = -1;
  pid_t pid_ = -1;
  int consolePort_ = -1;
  std::vector<std::string> notifications_;
};

// QuorvelAgent and the HTTP module it loads, copied into a directory of the
// test's own as an install leaves them; the agent's path there.
std::string CopyAgent(const TempDirectory& directory);

// Runs a program to its end and gives what it printed; exit code in *status.
std::string RunAndCapture(const std::vector<std::string>& arguments, int* status);
