#include "api_port.h"

#include <memory>
#include <mutex>

#include "agent/log/activity_log.h"

namespace {

struct ApiPort {
  // The control handler's thread signals through the port while the service
  // thread opens or closes it.
  std::mutex lock;
  std::unique_ptr<platform::SharedBlock> block;
  std::unique_ptr<platform::Event> request;
  std::unique_ptr<platform::Event> requestAck;
  std::unique_ptr<platform::Event> signal;
  std::unique_ptr<platform::Event> signalAck;
};

ApiPort& Port() {
  static ApiPort port;
  return port;
}

}  // namespace

uint32_t ReadBlockWord(const uint8_t* block, uint32_t offset) {
  return uint32_t{block[offset]} | uint32_t{block[offset + 1]} << 8 |
         uint32_t{block[offset + 2]} << 16 | uint32_t{block[offset + 3]} << 24;
}

void WriteBlockWord(uint8_t* block, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

platform::Event* ApiPortOpen() {
  ApiPort& port = Port();
  bool complete;
  {
    std::lock_guard guard(port.lock);
    port.block = platform::OpenSharedBlock(kApiPortBlockName, kApiPortBlockSize, true);
    port.request = platform::OpenNamedEvent(kApiPortRequestEventName, false, false, true);
    port.requestAck = platform::OpenNamedEvent(kApiPortRequestAckEventName, false, false, true);
    port.signal = platform::OpenNamedEvent(kApiPortSignalEventName, true, false, true);
    port.signalAck = platform::OpenNamedEvent(kApiPortSignalAckEventName, true, true, true);
    complete = port.block && port.request && port.requestAck && port.signal && port.signalAck;
  }
  if (complete) {
    LogEvent("%t API open ok");
    return port.request.get();
  }
  LogEvent("%t API open ng");
  ApiPortClose();
  return nullptr;
}

void ApiPortServeRequest() {
  ApiPort& port = Port();
  if (!port.block) return;
  uint8_t* block = port.block->data();
  // The block is the client's until the acknowledgement: read each field once.
  if (ReadBlockWord(block, kApiPortCommandOffset) == kApiCommandReadLog) {
    uint32_t capacity = ReadBlockWord(block, kApiPortCapacityOffset);
    if (capacity >= kApiPortReplySize) capacity = kApiPortReplySize;
    LogRead(reinterpret_cast<char*>(block + kApiPortReplyOffset), capacity);
  }
  port.requestAck->Set();
}

void ApiPortSignal() {
  ApiPort& port = Port();
  std::lock_guard guard(port.lock);
  if (!port.signal) return;
  if (!port.signal->Wait(0)) port.signalAck->Reset();
  port.signal->Set();
}

void ApiPortClose() {
  ApiPort& port = Port();
  std::lock_guard guard(port.lock);
  port.request.reset();
  port.requestAck.reset();
  port.signal.reset();
  port.signalAck.reset();
  port.block.reset();
}
