#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// In a forked child: runs the program, a path or a name looked up in PATH, with
// the arguments (the program first); exits 127 when it cannot.
[[noreturn]] void ExecArguments(const std::vector<std::string>& arguments);

// A program run by a test with its standard input on a pipe and its output
// collected in a file. Killed and reaped when this goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& arguments, const std::string& outputPath);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Send(const std::string& line);
  void CloseInput();
  std::string Output() const;
  // Until the output holds the text; false when it did not come in time.
  bool WaitForOutput(const std::string& text,
                     std::chrono::seconds timeout = std::chrono::seconds(10)) const;
  bool Running();
  void Signal(int signal);
  // Exit code, or -1 when it did not end in time or ended by a signal.
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::string outputPath_;
};
