#include "agent_service.h"

int main() { return AgentMain(SystemAgentPlatform()); }
