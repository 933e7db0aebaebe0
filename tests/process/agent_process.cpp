#include "agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/free_port.h"

std::string CopyAgent(const TempDirectory& directory) {
  std::string program = directory.Path("QuorvelAgent");
  std::filesystem::copy_file(QUORVEL_AGENT_PATH, program);
  std::filesystem::copy_file(QUORVEL_HTTP_MODULE_PATH, directory.Path("QuorvelHttp.so"));
  return program;
}

AgentProcess::AgentProcess(const std::string& settings,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  std::string program = CopyAgent(directory_);
  std::string settingsPath = directory_.Path("agent.conf");
  WriteFileBytes(settingsPath, settings);

  std::string socketPath = directory_.Path("notify");
  socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);

  consolePort_ = FreePort();
  Environment variables = {{"NOTIFY_SOCKET", socketPath},
                           {"QUORVEL_SETTINGS", settingsPath},
                           {"QUORVEL_CONSOLE_PORT", std::to_string(consolePort_)}};
  variables.insert(variables.end(), environment.begin(), environment.end());
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{program}, Input::kNone,
                                            directory_.Path("agent.out"), variables);
}

AgentProcess::~AgentProcess() {
  process_.reset();
  if (socket_ >= 0) close(socket_);
}

std::string AgentProcess::NextNotification(std::chrono::seconds timeout) {
  pollfd ready{socket_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count() * 1000)) != 1) return "";
  char message[4096];
  ssize_t length = recv(socket_, message, sizeof message, 0);
  if (length <= 0) return "";
  notifications_.emplace_back(message, static_cast<size_t>(length));
  return notifications_.back();
}

bool AgentProcess::WaitForNotification(const std::string& text) {
  for (;;) {
    std::string message = NextNotification();
    if (message.empty()) return false;
    if (message.find(text) != std::string::npos) return true;
  }
}

void AgentProcess::Signal(int signal) { process_->Signal(signal); }

int AgentProcess::Wait(std::chrono::seconds timeout) { return process_->Wait(timeout); }
