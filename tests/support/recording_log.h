#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/event_log.h"

// Keeps each text as it was logged, without the stamp, for tests that only
// look at what was said.
class RecordingLog final : public EventLog {
 public:
  void Log(std::string_view text) override { lines.emplace_back(text); }

  std::vector<std::string> lines;
};
