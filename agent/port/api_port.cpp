/*
 * Holds one process-wide request port, made on first use. The service thread opens, waits on,
 * serves and closes it, and any thread may signal it. Open and Close swap the port under the
 * mutex, so a signal from another thread finds either a whole port or none.
 */
#include "api_port.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "agent/log/activity_log.h"

namespace {

struct ApiPort {
  // Any thread signals through the port; only the service thread opens, closes or serves it.
  std::mutex lock;
  std::unique_ptr<platform::RequestPort> port;
  // Set by a failed open and cleared by a successful one or by ApiPortClose, so the next failure
  // after either of these is logged again.
  bool failureLogged = false;
};

ApiPort& Port() {
  static ApiPort port;
  return port;
}

}  // namespace

bool ApiPortOpen(const RequestPortOpener& open) {
  ApiPort& state = Port();
  if (state.port) return true;
  std::string remark;
  // An empty opener counts as a failure; the opener may fill remark for the log.
  std::unique_ptr<platform::RequestPort> port = open ? open(remark) : nullptr;
  if (!port) {
    if (!state.failureLogged) LogEvent("%t API open ng: ", remark.c_str());
    state.failureLogged = true;
    return false;
  }
  {
    std::lock_guard guard(state.lock);
    state.port = std::move(port);
  }
  state.failureLogged = false;
  LogEvent("%t API open ok");
  if (!remark.empty()) LogEvent("%t API note: ", remark.c_str());
  return true;
}

int ApiPortWait(platform::Event& wake, uint32_t timeoutMs) {
  platform::RequestPort* port = Port().port.get();
  if (port) return port->Wait(wake, timeoutMs);
  return wake.Wait(timeoutMs) ? 0 : platform::kWaitTimeout;
}

void ApiPortServeRequest() {
  // Not under the lock: answering logs, and logging signals through the port.
  if (platform::RequestPort* port = Port().port.get()) port->Serve(ApiPortAnswer);
}

std::optional<std::string> ApiPortAnswer(const platform::PortRequest& request) {
  if (request.command != kApiCommandReadLog || request.capacity == 0) return std::nullopt;
  char area[kApiPortReplySize];
  // A request for 1000 bytes is read into at most 500, and one for 20 into at most 20; strnlen
  // then stops at the first NUL within that.
  size_t capacity = std::min(request.capacity, kApiPortReplySize);
  LogRead(area, capacity);
  return std::string(area, strnlen(area, capacity));
}

void ApiPortSignal() {
  ApiPort& state = Port();
  std::lock_guard guard(state.lock);
  if (state.port) state.port->Signal();
}

void ApiPortClose() {
  ApiPort& state = Port();
  std::unique_ptr<platform::RequestPort> closing;
  {
    std::lock_guard guard(state.lock);
    closing = std::move(state.port);
  }
  state.failureLogged = false;
}
