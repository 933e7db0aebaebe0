// Follows the agent's activity log through its request port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent/port/request_port_server.h"
#include "platform/request_port.h"

namespace {

// The agent answers between its other work; a few seconds is a long tick.
constexpr uint32_t kReplyTimeoutMs = 10000;
constexpr uint32_t kTextWaitMs = 1000;

int Usage() {
  std::fprintf(stderr,
               "usage: QuorvelPortReader [--once] [--capacity N]\n"
               "  Prints the agent's activity log as it arrives through the request port.\n"
               "  --once        print what is waiting, then exit\n"
               "  --capacity N  bytes per request, terminator included (2 to 500; default 500)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  unsigned long capacity = kApiPortReplySize;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0) {
      once = true;
    } else if (std::strcmp(argv[i], "--capacity") == 0 && i + 1 < argc) {
      char* end = nullptr;
      capacity = std::strtoul(argv[++i], &end, 10);
      if (*end || capacity < 2 || capacity > kApiPortReplySize) return Usage();
    } else {
      return Usage();
    }
  }

  std::string error;
  std::unique_ptr<platform::RequestPortClient> port = platform::ConnectRequestPort(error);
  if (!port) {
    std::fprintf(stderr,
                 "error: the agent's request port is not open (is the agent running?): %s\n",
                 error.c_str());
    return 1;
  }
  const platform::PortRequest request{kApiCommandReadLog, static_cast<uint32_t>(capacity)};
  for (;;) {
    // Before draining, so text that arrives meanwhile wakes the wait below.
    port->BeginDrain();
    std::string piece;
    do {
      if (!port->Ask(request, kReplyTimeoutMs, piece, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
      }
      std::fwrite(piece.data(), 1, piece.size(), stdout);
    } while (!piece.empty());
    std::fflush(stdout);
    if (once) return 0;
    port->WaitForText(kTextWaitMs);
  }
}
