#include "support/log_text.h"

#include "agent/log/activity_log.h"

std::string DrainLog() {
  std::string all;
  char area[500];
  do {
    LogRead(area, sizeof area);
    all += area;
  } while (area[0]);
  return all;
}

FakeLog::FakeLog(platform::Clock& clock) {
  // No log files: tests read the log through LogRead.
  registry.SetDword(kAgentSettingsKey, "log_yes", 0);
  LogInit(clock, files, registry);
}

FakeLog::~FakeLog() { LogTerm(); }
