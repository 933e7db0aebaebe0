/*
 * Builds an activity log with logYes cleared over fake file streams, and reads its memory back.
 */
#include "support/log_text.h"

namespace {

LogSettings NoFiles() {
  LogSettings settings;
  settings.logYes = 0;
  return settings;
}

}  // namespace

std::string DrainLog(ActivityLog& log) {
  std::string all;
  char area[500];
  do {
    log.Read(area, sizeof area);
    all += area;
  } while (area[0]);
  return all;
}

FakeLog::FakeLog(platform::Clock& clock) : log(clock, files, NoFiles(), ProgramFolder("/agent/")) {}
