// The agent's console operations driven line by line from standard input, so
// that tests decide when the agent writes. One result line per command:
//   create | probe | write TEXT | log | quit
// "create" makes the endpoint unless it is there.
// Arguments --listen=LIST and --allow=LIST give the console settings.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "agent/console/console.h"
#include "agent/console/console_access.h"
#include "agent/settings/registry_settings.h"
#include "fake_registry.h"
#include "support/log_text.h"

namespace {

// The results as the tests read them: 0 when written, 1 when not.
int Code(Console::WriteResult result) { return result == Console::WriteResult::kWritten ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  platform::FakeRegistry registry;
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    for (const char* name : {"listen", "allow"}) {
      std::string prefix = std::string("--") + name + "=";
      if (argument.rfind(prefix, 0) == 0)
        registry.SetString(kAgentSettingsKey, std::string("console_") + name,
                           argument.substr(prefix.size()));
    }
  }
  std::unique_ptr<platform::Clock> clock = platform::CreateSystemClock();
  FakeLog log(*clock);
  Console console(log.log, *clock, ReadConsoleAccess(registry, *clock, log.log));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "create") {
      console.Open();
      std::cout << "created" << std::endl;
    } else if (line == "probe") {
      std::cout << "probe " << (console.Probe() ? 1 : 0) << std::endl;
    } else if (line.rfind("write ", 0) == 0) {
      std::cout << "write " << Code(console.Write(line.c_str() + 6)) << std::endl;
    } else if (line.rfind("fill ", 0) == 0) {
      // Writes a 64 KB piece N times; the result of the last write.
      std::string piece(65536, 'f');
      int result = 0;
      for (int n = std::stoi(line.substr(5)); n > 0 && result == 0; --n)
        result = Code(console.Write(piece.c_str()));
      std::cout << "fill " << result << std::endl;
    } else if (line == "log") {
      std::string all = log.Drain();
      for (char& c : all)
        if (c == '\n') c = '|';
      std::cout << "log " << all << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}
