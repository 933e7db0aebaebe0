#include "agent_state.h"

#include "agent/console/console_pipe.h"
#include "file_helpers.h"

AgentState& TheAgentState() {
  static AgentState state;
  return state;
}

void AgentInit() {
  AgentState& state = TheAgentState();
  state.dayFilePath = ModulePath(kDayFileName);
  state.hourFilePath = ModulePath(kHourFileName);
  state.consolePipe.reset();
  ConsoleCreate();
  state.serverName.reset();
}
