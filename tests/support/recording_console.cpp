#include "support/recording_console.h"

#include <cstdint>
#include <memory>

#include "agent/service/agent_state.h"

namespace {

// The endpoint factory is a plain function, so it finds its console here.
RecordingConsole* installed = nullptr;

class RecordingEndpoint final : public platform::ConsoleEndpoint {
 public:
  uint32_t Write(const char* bytes, uint32_t length) override {
    if (!installed->attached) return platform::kConsoleListening;
    if (installed->keep) {
      installed->writes.emplace_back(bytes, length);
      installed->text.append(bytes, length);
    }
    return 0;
  }
};

std::unique_ptr<platform::ConsoleEndpoint> CreateRecordingEndpoint(const platform::ConsoleAccess&) {
  return std::make_unique<RecordingEndpoint>();
}

}  // namespace

void RecordingConsole::Clear() {
  writes.clear();
  text.clear();
}

ConsoleInstaller::ConsoleInstaller(RecordingConsole& console) {
  installed = &console;
  TheAgentState().createConsole = CreateRecordingEndpoint;
}

ConsoleInstaller::~ConsoleInstaller() {
  AgentState& state = TheAgentState();
  state.consolePipe.reset();
  state.consoleConnected = 0;
  state.createConsole = platform::CreateConsoleEndpoint;
  installed = nullptr;
}
