/*
 * Gives the log's request port the form of a class. The constructor hooks Signal to the log's
 * text-waiting callback, and the destructor unhooks it before closing, so the log never calls into
 * a destroyed server. The opener returns a Result, and a missing opener fails as kMissing like any
 * other failed open.
 */
#include "request_port_server.h"

#include <algorithm>
#include <cstring>
#include <utility>

RequestPortServer::RequestPortServer(ActivityLog& log, RequestPortOpener open)
    : log_(log), open_(std::move(open)) {
  log_.OnTextWaiting([this] { Signal(); });
}

RequestPortServer::~RequestPortServer() {
  log_.OnTextWaiting(nullptr);
  Close();
}

bool RequestPortServer::Open() {
  if (port_) return true;
  platform::Result<std::unique_ptr<platform::RequestPort>> opened =
      open_ ? open_() : platform::Failure::kMissing;
  if (!opened) {
    if (!failureLogged_) log_.Log("API open ng: " + opened.error().reason);
    failureLogged_ = true;
    return false;
  }
  // The remark is taken before the port moves into port_, while opened still owns it.
  std::string remark = (*opened)->Remark();
  {
    std::lock_guard guard(lock_);
    port_ = *std::move(opened);
  }
  failureLogged_ = false;
  log_.Log("API open ok");
  if (!remark.empty()) log_.Log("API note: " + remark);
  return true;
}

platform::Waited RequestPortServer::Wait(platform::Event& wake, std::chrono::milliseconds timeout) {
  if (port_) return port_->Wait(wake, timeout);
  return wake.Wait(timeout) ? platform::Waited::kFirst : platform::Waited::kTimedOut;
}

void RequestPortServer::ServeRequest() {
  // Not under the lock: answering logs, and logging signals through the port.
  if (port_) port_->Serve([this](const platform::PortRequest& request) { return Answer(request); });
}

std::optional<std::string> RequestPortServer::Answer(const platform::PortRequest& request) {
  if (request.command != kApiCommandReadLog || request.capacity == 0) return std::nullopt;
  char area[kApiPortReplySize];
  size_t capacity = std::min(request.capacity, kApiPortReplySize);
  log_.Read(area, capacity);
  return std::string(area, strnlen(area, capacity));
}

void RequestPortServer::Signal() {
  std::lock_guard guard(lock_);
  if (port_) port_->Signal();
}

void RequestPortServer::Close() {
  // The port moves out under the lock and is destroyed only after the lock is released, when
  // closing leaves scope; meanwhile Signal finds port_ empty.
  std::unique_ptr<platform::RequestPort> closing;
  {
    std::lock_guard guard(lock_);
    closing = std::move(port_);
  }
  failureLogged_ = false;
}
