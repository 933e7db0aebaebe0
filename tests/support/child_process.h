#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A value of a child's environment that stands for the child's own process id.
inline constexpr const char* kOwnPid = "self";

// How a child's input is given.
enum class Input {
  kNone,
  // A socket that the test holds: a send to a child that ended fails instead
  // of raising SIGPIPE. Never for smbd, which takes a socket on its input for
  // a client connection handed over by a super-server.
  kSocket,
};

// More variables for a child, as name and value.
using Environment = std::vector<std::pair<std::string, std::string>>;

// What a forked child runs, all made before the fork: a child of a threaded
// test may make only async-signal-safe calls, as another thread can hold the
// allocator's lock at the fork and a child that allocates then waits forever.
class ExecPlan {
 public:
  // The program, a path or a name looked up in PATH, first; the variables on
  // top of this process's own.
  explicit ExecPlan(std::vector<std::string> arguments, const Environment& environment = {});
  // In the forked child: runs the program, kOwnPid variables set to the
  // child's own id; exits 127 when it cannot.
  [[noreturn]] void Exec();

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> variables_;  // NAME=value
  std::vector<size_t> ownPid_;          // variables whose value is the child's id, written at Exec
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A program run by a test: a path, or a name looked up in PATH, the program
// first. Its output and errors go to the file at outputPath, or are discarded
// when that is empty. Stopped and reaped when this goes, also when the test fails.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments, Input input = Input::kNone,
                        const std::string& outputPath = {}, const Environment& environment = {});
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // False when its input is closed or it has ended.
  bool Send(std::string_view bytes);
  void CloseInput();
  std::string Output() const;
  // Until the output holds the text; false when it did not come in time.
  bool WaitForOutput(const std::string& text,
                     std::chrono::seconds timeout = std::chrono::seconds(10)) const;
  bool Running();
  void Signal(int signal);
  // Exit code, or -1 when it did not end in time or ended by a signal.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(10));
  // SIGTERM, and SIGKILL when it has not ended a few seconds later; reaped.
  void Stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string outputPath_;
};

// Runs a program with its output discarded; its exit code, -1 when it did not
// start, ended by a signal or ran past the time.
int RunToEnd(const std::vector<std::string>& arguments,
             std::chrono::seconds timeout = std::chrono::seconds(120));

// Runs a program to its end and gives what it printed; exit code in *status.
std::string RunAndCapture(const std::vector<std::string>& arguments, int* status);
