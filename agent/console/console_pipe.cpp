/*
 * Runs the console stream on the global agent state. ConsoleCreate replaces state.consolePipe, and
 * ConsoleWrite writes to it and remakes it when the reader has gone. ConsoleProbe sets
 * state.consoleConnected on the first write that succeeds.
 */
#include "console_pipe.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/log/activity_log.h"
#include "agent/service/agent_state.h"

void ConsoleCreate() {
  AgentState& state = TheAgentState();
  // The old endpoint is released before the new one is made. The attachment flag is cleared
  // because any new reader must be found again by probing.
  state.consolePipe.reset();
  state.consolePipe = state.createConsole(state.consoleAccess);
  state.consoleConnected = 0;
  if (!state.consolePipe) LogEvent("%t CreateNamedPipe error");
}

int ConsoleProbe() {
  AgentState& state = TheAgentState();
  if (state.consoleConnected) return 0;
  if (ConsoleWrite("\n") != 0) return 0;
  state.consoleConnected = 1;
  LogEvent("%t console connected newly");
  return 1;
}

int ConsoleWrite(const char* text) {
  AgentState& state = TheAgentState();
  if (!state.consolePipe) return 1;
  uint32_t code = state.consolePipe->Write(text, static_cast<uint32_t>(std::strlen(text)));
  if (code == 0) return 0;
  // A gone reader makes a new endpoint, which also clears consoleConnected. Any other failure only
  // returns 1.
  if (code == platform::kConsoleNoData) {
    LogEvent("%t console disconnected");
    ConsoleCreate();
  }
  return 1;
}

void ConsoleWriteNumber(const char* format, int32_t value) {
  int length = std::snprintf(nullptr, 0, format, value);
  if (length < 0) return;
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  ConsoleWrite(text.c_str());
}
