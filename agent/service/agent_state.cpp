#include "agent_state.h"

#include "agent/console/console_pipe.h"
#include "agent/traffic/traffic_sampler.h"
#include "file_helpers.h"

AgentState& TheAgentState() {
  static AgentState state;
  return state;
}

void AgentInit() {
  AgentState& state = TheAgentState();
  state.dayFilePath = ModulePath(kDayFileName);
  state.hourFilePath = ModulePath(kHourFileName);
  state.store.dayFile = state.dayFilePath;
  state.store.hourFile = state.hourFilePath;
  ConsoleCreate();
  state.serverName.reset();
  state.previousSnapshot = {};
  state.hourBaseline = {};
  ResetSampler();  // the next sample is the first, so it takes no zeros for counters
}
