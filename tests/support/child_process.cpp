#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/temp_directory.h"

namespace {

constexpr std::chrono::seconds kStopGrace{5};

}  // namespace

void ExecArguments(const std::vector<std::string>& arguments, const Environment& environment) {
  for (const auto& [name, value] : environment) {
    std::string text = value == kOwnPid ? std::to_string(getpid()) : value;
    setenv(name.c_str(), text.c_str(), 1);
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Input input,
                           const std::string& outputPath, const Environment& environment)
    : outputPath_(outputPath) {
  int ends[2] = {-1, -1};
  if (input == Input::kSocket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return;
  std::string output = outputPath_.empty() ? "/dev/null" : outputPath_;
  pid_ = fork();
  if (pid_ == 0) {
    int in = ends[0] >= 0 ? ends[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    ExecArguments(arguments, environment);
  }
  if (ends[0] >= 0) close(ends[0]);
  input_ = ends[1];
}

bool ChildProcess::Send(std::string_view bytes) {
  return input_ >= 0 && send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(bytes.size());
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

std::string ChildProcess::Output() const { return ReadFileBytes(outputPath_); }

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::seconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool ChildProcess::Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait(std::chrono::seconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Stop() {
  CloseInput();
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (Wait(kStopGrace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

int RunToEnd(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  ChildProcess child(arguments);
  return child.started() ? child.Wait(timeout) : -1;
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
