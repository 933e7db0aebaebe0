#include "agent.h"

int main() {
  auto system = std::make_unique<SystemPlatform>();
  AgentPlatform agentPlatform = SystemAgentPlatform(*system);
  return AgentMain(agentPlatform, std::move(system));
}
