/*
 * Runs test programs as child processes. ExecPlan builds argv and envp before the fork, so that
 * the child needs no allocation, only the pid digits and exec. ChildProcess forks. It points the
 * child's input at a socket pair or /dev/null, and its output and errors at one file. It then
 * offers sending, polling, waiting and stopping. Stop runs from the destructor. RunToEnd and
 * RunAndCapture wrap the same plan for one-shot runs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "support/temp_directory.h"

namespace {

// How long Stop waits after SIGTERM before it sends SIGKILL.
constexpr std::chrono::seconds kStopGrace{5};
// Room for any process id in decimal, and the end of the text.
constexpr size_t kPidDigits = 20;

}  // namespace

// An inherited variable is kept only when environment does not name it, so a given value replaces
// it rather than doubling it. The argv pointers point into arguments_, which is not resized
// afterwards.
ExecPlan::ExecPlan(std::vector<std::string> arguments, const Environment& environment)
    : arguments_(std::move(arguments)) {
  for (std::string& argument : arguments_) argv_.push_back(argument.data());
  argv_.push_back(nullptr);
  for (char** inherited = environ; *inherited; ++inherited) {
    std::string_view entry(*inherited);
    // An entry without '=' gives npos, so its whole text counts as the name.
    std::string_view name = entry.substr(0, entry.find('='));
    if (std::none_of(environment.begin(), environment.end(),
                     [&](const auto& variable) { return variable.first == name; }))
      variables_.emplace_back(entry);
  }
  for (const auto& [name, value] : environment) {
    // A kOwnPid variable gets kPidDigits NUL bytes as room for the id, and its index is kept so
    // that Exec fills it in.
    if (value == kOwnPid) {
      ownPid_.push_back(variables_.size());
      variables_.push_back(name + "=" + std::string(kPidDigits, '\0'));
    } else {
      variables_.push_back(name + "=" + value);
    }
  }
  // envp is built only once variables_ is complete, since a reallocation could move the strings'
  // buffers.
  for (std::string& variable : variables_) envp_.push_back(variable.data());
  envp_.push_back(nullptr);
}

void ExecPlan::Exec() {
  for (size_t index : ownPid_) {
    std::string& variable = variables_[index];
    char* digits = variable.data() + variable.find('=') + 1;
    // Written without allocating: the digits backwards, then moved to the front.
    char reversed[kPidDigits];
    size_t count = 0;
    // The count == 0 test makes pid 0 still give "0". Pid 4071 is stored as "1704", copied forward
    // as "4071" and ended with a NUL inside the reserved room.
    for (auto pid = static_cast<unsigned long>(getpid()); count == 0 || pid != 0; pid /= 10)
      reversed[count++] = static_cast<char>('0' + pid % 10);
    for (size_t at = 0; at < count; ++at) digits[at] = reversed[count - 1 - at];
    digits[count] = '\0';
  }
  execvpe(argv_[0], argv_.data(), envp_.data());
  // _exit, so the child runs no exit handlers and flushes none of the stdio buffers it copied from
  // the parent.
  _exit(127);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, Input input,
                           const std::string& outputPath, const Environment& environment)
    : outputPath_(outputPath) {
  int ends[2] = {-1, -1};
  // If socketpair fails, the constructor returns with pid_ at -1, so started() is false and
  // nothing is run.
  if (input == Input::kSocket && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return;
  std::string output = outputPath_.empty() ? "/dev/null" : outputPath_;
  ExecPlan plan(arguments, environment);
  pid_ = fork();
  if (pid_ == 0) {
    // The originals carry O_CLOEXEC and the dup2 copies do not, so only descriptors 0, 1 and 2
    // survive the exec.
    int in = ends[0] >= 0 ? ends[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    plan.Exec();
  }
  // The parent drops the child's end, so closing input_ later gives the child end of input.
  if (ends[0] >= 0) close(ends[0]);
  input_ = ends[1];
}

bool ChildProcess::Send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a send to an ended child into a failure instead of SIGPIPE; a partial send
  // also counts as failure.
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
  // Rereads the whole file every 20 ms until the text appears or the deadline has passed.
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// With WNOHANG, waitpid returns 0 while the child still runs.
bool ChildProcess::Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void ChildProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

// Polls every 10 ms. Once the child is reaped, pid_ becomes -1, so later Signal and Stop do
// nothing. A timeout leaves pid_ set, so Stop can still kill the child.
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
  // -1 with pid_ still set means the child outlived the grace time; -1 with pid_ cleared means it
  // was reaped after dying by a signal.
  if (Wait(kStopGrace) == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

int RunToEnd(const std::vector<std::string>& arguments, std::chrono::seconds timeout) {
  ChildProcess child(arguments);
  // If the wait times out, child's destructor stops and reaps the process.
  return child.started() ? child.Wait(timeout) : -1;
}

std::string RunAndCapture(const std::vector<std::string>& arguments, int* status) {
  int out[2];
  // The parent closes the write end after the fork, so the reads end at end of file once the child
  // and its descendants close their output; the child inherits stdin and stderr.
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  ExecPlan plan(arguments);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    plan.Exec();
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
