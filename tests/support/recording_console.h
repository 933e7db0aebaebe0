#pragma once

#include <string>
#include <vector>

// What a console reader receives from the agent.
struct RecordingConsole {
  bool attached = true;  // else every write finds no reader, as a waiting pipe does
  bool keep = true;      // else writes are taken and dropped, so memory stays flat
  std::vector<std::string> writes;
  std::string text;  // the writes joined

  void Clear();
};

// Has ConsoleCreate() make endpoints writing to `console` while it lives;
// afterwards drops the pipe and restores the real endpoints for later tests.
class ConsoleInstaller {
 public:
  explicit ConsoleInstaller(RecordingConsole& console);
  ~ConsoleInstaller();
  ConsoleInstaller(const ConsoleInstaller&) = delete;
  ConsoleInstaller& operator=(const ConsoleInstaller&) = delete;
};
