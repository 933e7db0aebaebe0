#pragma once

#include <string>

#include "common/heap_text.h"

inline constexpr const char* kDayFileName = "RidiZorivoz.log";
inline constexpr const char* kHourFileName = "work.log";

// The running service's record; touched by the service thread only.
struct AgentState {
  WideText serverName;  // none: the local computer
  std::string dayFilePath;
  std::string hourFilePath;
};

AgentState& TheAgentState();

void AgentInit();
