#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/traffic/traffic_sampler.h"
#include "agent/traffic/traffic_store.h"
#include "common/heap_text.h"
#include "platform/console_endpoint.h"
#include "platform/file_server.h"

inline constexpr const char* kDayFileName = "RidiZorivoz.log";
inline constexpr const char* kHourFileName = "work.log";

// The running service's record; touched by the service thread only.
struct AgentState {
  WideText serverName;  // none: the local computer
  std::string dayFilePath;
  std::string hourFilePath;
  std::unique_ptr<platform::ConsoleEndpoint> consolePipe;  // none: no endpoint
  uint32_t consoleConnected = 0;
  platform::ConsoleAccess consoleAccess;  // admits nobody until the settings are read
  // Where endpoints come from; tests put their own here.
  std::unique_ptr<platform::ConsoleEndpoint> (*createConsole)(const platform::ConsoleAccess&) =
      platform::CreateConsoleEndpoint;
  platform::FileServer* fileServer = nullptr;
  TrafficStore store{};  // the data files, once AgentInit has named them
  platform::STAT_SERVER_0 previousSnapshot{};
  HourBaseline hourBaseline{};
};

AgentState& TheAgentState();

void AgentInit();
