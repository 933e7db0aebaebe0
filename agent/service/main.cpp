#include "agent.h"

int main() { return AgentMain(SystemAgentPlatform()); }
