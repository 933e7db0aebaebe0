#pragma once

#include <string>

#include "agent/log/activity_log.h"
#include "fake_file_streams.h"
#include "platform/clock.h"

// Everything the log holds in memory, taken out of it.
std::string DrainLog(ActivityLog& log);

// An activity log that writes no files: tests read it through Drain.
class FakeLog {
 public:
  explicit FakeLog(platform::Clock& clock);

  std::string Drain() { return DrainLog(log); }

  platform::FakeFileStreams files;
  ActivityLog log;
};
