// The agent's console operations driven line by line from standard input, so
// that tests decide when the agent writes. One result line per command:
//   create | probe | write TEXT | log | quit
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "agent/console/console_pipe.h"
#include "agent/log/activity_log.h"
#include "fake_registry.h"
#include "support/log_text.h"

int main() {
  platform::FakeRegistry registry;
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  LogInit(platform::SystemClock(), platform::SystemFileStreams(), registry);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "create") {
      ConsoleCreate();
      std::cout << "created" << std::endl;
    } else if (line == "probe") {
      std::cout << "probe " << ConsoleProbe() << std::endl;
    } else if (line.rfind("write ", 0) == 0) {
      std::cout << "write " << ConsoleWrite(line.c_str() + 6) << std::endl;
    } else if (line.rfind("fill ", 0) == 0) {
      // Writes a 64 KB piece N times; the result of the last write.
      std::string piece(65536, 'f');
      int result = 0;
      for (int n = std::stoi(line.substr(5)); n > 0 && result == 0; --n)
        result = ConsoleWrite(piece.c_str());
      std::cout << "fill " << result << std::endl;
    } else if (line == "log") {
      std::string all = DrainLog();
      for (char& c : all)
        if (c == '\n') c = '|';
      std::cout << "log " << all << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  LogTerm();
  return 0;
}
