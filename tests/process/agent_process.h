#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"

// A real QuorvelAgent started from a directory of its own, with the test as
// its service manager. The process is killed and reaped when this goes.
class AgentProcess {
 public:
  // environment: more variables for the agent, as name and value (kOwnPid
  // for its own process id).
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
  pid_t pid() const { return process_->pid(); }

 private:
  TempDirectory directory_;
  int socket_ = -1;
  int consolePort_ = -1;
  std::vector<std::string> notifications_;
  std::unique_ptr<ChildProcess> process_;
};

// QuorvelAgent and the HTTP module it loads, copied into a directory of the
// test's own as an install leaves them; the agent's path there.
std::string CopyAgent(const TempDirectory& directory);
