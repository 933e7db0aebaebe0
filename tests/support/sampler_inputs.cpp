#include "sampler_inputs.h"

#include "agent/service/agent_state.h"
#include "agent/traffic/traffic_sampler.h"

void UseSamplerInputs(platform::ProfileFiles& files, platform::Clock& clock,
                      const TempDirectory& directory, platform::FileServer& server) {
  AgentState& state = TheAgentState();
  state.store = {&files, &clock, directory.Path(kDayFileName), directory.Path(kHourFileName)};
  state.fileServer = &server;
  state.previousSnapshot = {};
  state.hourBaseline = {};
  ResetSampler();
}

void ReleaseSamplerInputs() {
  AgentState& state = TheAgentState();
  state.fileServer = nullptr;
  state.store = {};
  ResetSampler();
}
