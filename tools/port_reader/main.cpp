// Follows the agent's activity log through its request port.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "agent/port/request_port_server.h"
#include "platform/request_port.h"

namespace {

// The agent answers between its other work; a few seconds is a long tick.
constexpr uint32_t kReplyTimeoutMs = 10000;
constexpr uint32_t kTextWaitMs = 1000;
// A busy port is asked again after a pause; --once gives up after this many tries.
constexpr std::chrono::milliseconds kBusyPause{1000};
constexpr int kBusyTriesOnce = 10;

int Failed(const platform::PortError& error) {
  switch (error.kind) {
    case platform::PortFailure::kNotRunning:
      std::fprintf(stderr,
                   "error: the agent's request port is not open (is the agent running?): %s\n",
                   error.text.c_str());
      break;
    case platform::PortFailure::kBusy:
      std::fprintf(stderr, "error: the agent's request port is busy: %s\n", error.text.c_str());
      break;
    case platform::PortFailure::kOther:
      std::fprintf(stderr, "error: %s\n", error.text.c_str());
      break;
  }
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: QuorvelPortReader [--once] [--capacity N]\n"
               "  Prints the agent's activity log as it arrives through the request port.\n"
               "  --once        print what is waiting, then exit\n"
               "  --capacity N  bytes per request, terminator included (2 to 500; default 500)\n");
  return 2;
}

struct Options {
  bool once = false;
  unsigned long capacity = kApiPortReplySize;
};

// Nothing when the arguments are not understood.
std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0) {
      options.once = true;
    } else if (std::strcmp(argv[i], "--capacity") == 0 && i + 1 < argc) {
      char* end = nullptr;
      options.capacity = std::strtoul(argv[++i], &end, 10);
      if (*end || options.capacity < 2 || options.capacity > kApiPortReplySize) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) return Usage();
  const bool once = options->once;

  // Busy moments pass: following goes on through them, --once waits a while.
  int busyTries = 0;
  bool busyNoted = false;
  auto tryAgain = [&](const platform::PortError& error) {
    if (error.kind != platform::PortFailure::kBusy || (once && ++busyTries >= kBusyTriesOnce))
      return false;
    if (!busyNoted) std::fprintf(stderr, "note: the agent's request port is busy; asking again\n");
    busyNoted = true;
    std::this_thread::sleep_for(kBusyPause);
    return true;
  };

  std::unique_ptr<platform::RequestPortClient> port;
  for (;;) {
    auto connected = platform::ConnectRequestPort();
    if (connected) {
      port = *std::move(connected);
      break;
    }
    if (!tryAgain(connected.error())) return Failed(connected.error());
  }
  const platform::PortRequest request{kApiCommandReadLog, static_cast<uint32_t>(options->capacity)};
  for (;;) {
    // Before draining, so text that arrives meanwhile wakes the wait below.
    port->BeginDrain();
    for (;;) {
      platform::Result<std::string, platform::PortError> piece =
          port->Ask(request, kReplyTimeoutMs);
      if (!piece) {
        if (!tryAgain(piece.error())) return Failed(piece.error());
        continue;
      }
      busyNoted = false;
      if (piece->empty()) break;
      std::fwrite(piece->data(), 1, piece->size(), stdout);
    }
    std::fflush(stdout);
    if (once) return 0;
    port->WaitForText(kTextWaitMs);
  }
}
