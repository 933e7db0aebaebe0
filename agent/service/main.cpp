#include <cstdio>
#include <optional>
#include <string>

#include "agent.h"
#include "platform/program_files.h"

int main() {
  // Before anything is made there: another user could plant or swap the
  // files the agent writes as root.
  if (std::optional<std::string> why = platform::ProgramFolderUntrusted()) {
    std::fprintf(stderr, "%s: not starting: %s\n", kServiceName, why->c_str());
    return 1;
  }
  auto system = std::make_unique<SystemPlatform>();
  AgentPlatform agentPlatform = SystemAgentPlatform(*system);
  return AgentMain(agentPlatform, std::move(system));
}
