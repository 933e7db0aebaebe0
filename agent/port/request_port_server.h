#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/log/activity_log.h"
#include "platform/events.h"
#include "platform/request_port.h"

// The request port through which another local program drains the activity log.
inline constexpr uint32_t kApiCommandReadLog = 225;
inline constexpr uint32_t kApiPortReplySize = 500;

using RequestPortOpener = std::function<platform::Result<std::unique_ptr<platform::RequestPort>>()>;

// The agent's side of the request port: it answers from the log and tells clients when the
// log has text for them. Only the service thread opens, closes or serves it; any thread logs.
class RequestPortServer {
 public:
  RequestPortServer(ActivityLog& log, RequestPortOpener open);
  ~RequestPortServer();
  RequestPortServer(const RequestPortServer&) = delete;
  RequestPortServer& operator=(const RequestPortServer&) = delete;

  // Opens the port unless it is open; true when it is. Logs the opening, and a failure only
  // when the previous attempt did not fail too.
  bool Open();

  // As RequestPort::Wait; while the port is closed, waits for `wake` alone.
  platform::Waited Wait(platform::Event& wake, std::chrono::milliseconds timeout);

  void ServeRequest();

  // What the agent answers: for command 225 with a capacity of 1 or more, at most
  // capacity - 1 (and at most 499) bytes of unread log text; nothing for anything else.
  std::optional<std::string> Answer(const platform::PortRequest& request);

  // Clients see the port go; the next Open opens it anew.
  void Close();

 private:
  // Tells a client that log text waits; does nothing while the port is closed.
  void Signal();

  ActivityLog& log_;
  const RequestPortOpener open_;
  std::mutex lock_;  // guards port_ against the signals of other threads
  std::unique_ptr<platform::RequestPort> port_;
  bool failureLogged_ = false;
};
