// Follows the agent's activity log through its request port.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agent/port/api_port.h"
#include "platform/events.h"

namespace {

// The agent answers between its other work; a few seconds is a long tick.
constexpr uint32_t kAckTimeoutMs = 10000;
constexpr uint32_t kSignalWaitMs = 1000;

struct Port {
  std::unique_ptr<platform::SharedBlock> block;
  std::unique_ptr<platform::Event> request, requestAck, signal, signalAck;
};

bool OpenPort(Port& port) {
  port.block = platform::OpenSharedBlock(kApiPortBlockName, kApiPortBlockSize, false);
  port.request = platform::OpenNamedEvent(kApiPortRequestEventName, false, false, false);
  port.requestAck = platform::OpenNamedEvent(kApiPortRequestAckEventName, false, false, false);
  port.signal = platform::OpenNamedEvent(kApiPortSignalEventName, true, false, false);
  port.signalAck = platform::OpenNamedEvent(kApiPortSignalAckEventName, true, true, false);
  return port.block && port.request && port.requestAck && port.signal && port.signalAck;
}

// One request; false when the agent did not answer.
bool ReadPiece(Port& port, uint32_t capacity, std::string& piece) {
  uint8_t* block = port.block->data();
  WriteBlockWord(block, kApiPortCommandOffset, kApiCommandReadLog);
  WriteBlockWord(block, kApiPortCapacityOffset, capacity);
  port.request->Set();
  if (!port.requestAck->Wait(kAckTimeoutMs)) return false;
  const char* reply = reinterpret_cast<const char*>(block + kApiPortReplyOffset);
  piece.assign(reply, strnlen(reply, kApiPortReplySize));
  return true;
}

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

  Port port;
  if (!OpenPort(port)) {
    std::fprintf(stderr, "error: the agent's request port is not open (is the agent running?)\n");
    return 1;
  }
  for (;;) {
    // Reset before draining, so text that arrives meanwhile sets it again.
    port.signal->Reset();
    port.signalAck->Set();
    std::string piece;
    do {
      if (!ReadPiece(port, static_cast<uint32_t>(capacity), piece)) {
        std::fprintf(stderr, "error: the agent did not answer within %u ms\n", kAckTimeoutMs);
        return 1;
      }
      std::fwrite(piece.data(), 1, piece.size(), stdout);
    } while (!piece.empty());
    std::fflush(stdout);
    if (once) return 0;
    port.signal->Wait(kSignalWaitMs);
  }
}
