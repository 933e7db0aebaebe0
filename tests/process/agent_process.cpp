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

#include "child_process.h"
#include "free_port.h"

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
  pid_ = fork();
  if (pid_ == 0) {
    setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    setenv("QUORVEL_SETTINGS", settingsPath.c_str(), 1);
    setenv("QUORVEL_CONSOLE_PORT", std::to_string(consolePort_).c_str(), 1);
    for (const auto& [name, value] : environment) {
      std::string text = value == kOwnPid ? std::to_string(getpid()) : value;
      setenv(name.c_str(), text.c_str(), 1);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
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

void AgentProcess::Signal(int signal) { kill(pid_, signal); }

int AgentProcess::Wait(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string RunAndCapture(const std::vector<std::string>& arguments, int* status) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    ExecArguments(arguments);
  }
  close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(got));
  close(out[0]);
  int raw = 0;
  waitpid(child, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}
