#pragma once

#include <string_view>

// Where the agent's parts tell what happens to them: each text becomes one
// entry, stamped with the date, the time and the milliseconds since the
// previous entry. Here, below every part, so that the settings and the gates
// can log without knowing the log that keeps the entries.
class EventLog {
 public:
  virtual ~EventLog() = default;
  virtual void Log(std::string_view text) = 0;
};
