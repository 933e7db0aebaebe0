#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/events.h"
#include "platform/result.h"

namespace platform {

// One request as a client made it; the agent gives the numbers their meaning.
struct PortRequest {
  uint32_t command = 0;
  uint32_t capacity = 0;
};

// The agent's answer to a request: reply text, or none when it serves no such request.
using PortAnswer = std::function<std::optional<std::string>(const PortRequest&)>;

// The agent's side of the request port: local clients fetch the activity log through it.
class RequestPort {
 public:
  virtual ~RequestPort() = default;
  // kFirst when `wake` was set (it wins over clients), kSecond when clients wait for
  // Serve, or kTimedOut.
  virtual Waited Wait(Event& wake, std::chrono::milliseconds timeout) = 0;
  // Answers, without blocking, what clients have asked.
  virtual void Serve(const PortAnswer& answer) = 0;
  // Tells clients that log text waits; any thread may call it.
  virtual void Signal() = 0;
  // What is worth logging about a port that opened, such as a group it could not get;
  // empty when nothing is.
  virtual std::string Remark() const { return {}; }
};

// The agent's port, or why it cannot be opened.
Result<std::unique_ptr<RequestPort>> OpenRequestPort();

// Why a client got no reply: no agent listens, the agent cannot take the client now
// (worth trying again), or anything else.
enum class PortFailure { kNotRunning, kBusy, kOther };

struct PortError {
  PortFailure kind = PortFailure::kOther;
  std::string text;
};

// A client of the agent's port.
class RequestPortClient {
 public:
  virtual ~RequestPortClient() = default;
  // One request: the reply text, or why none came.
  virtual Result<std::string, PortError> Ask(const PortRequest& request, uint32_t timeoutMs) = 0;
  // Before draining: text that arrives from now on wakes WaitForText.
  virtual void BeginDrain() = 0;
  // Returns when the agent says text waits, or after timeoutMs.
  virtual void WaitForText(uint32_t timeoutMs) = 0;
};

// Fails when the agent's port cannot be reached.
Result<std::unique_ptr<RequestPortClient>, PortError> ConnectRequestPort();

}  // namespace platform
