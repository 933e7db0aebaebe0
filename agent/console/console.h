#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "agent/log/activity_log.h"
#include "platform/console_endpoint.h"

// Where endpoints come from; tests give their own.
using ConsoleEndpointFactory =
    std::function<std::unique_ptr<platform::ConsoleEndpoint>(const platform::ConsoleAccess&)>;

// The agent's console stream. One reader at a time; the agent finds it by
// writing, and learns that it has gone when a write fails. The service thread
// alone uses it.
class Console {
 public:
  Console(ActivityLog& log, platform::ConsoleAccess access,
          ConsoleEndpointFactory createEndpoint = platform::CreateConsoleEndpoint);

  // Makes the endpoint anew; a reader still attached to the old one sees its
  // stream end.
  void Create();

  // Closes the endpoint; an attached reader sees its stream end.
  void Close();

  // True when this call found a newly attached console (it has received "\n").
  bool Probe();

  // Whether only probing finds a reader: none is attached and the endpoint
  // does not tell when one arrives.
  bool NeedsProbing() const { return !connected_ && endpoint_ && !endpoint_->TellsArrivals(); }

  // Whether a reader was attached at the last probe or write.
  bool Attached() const { return connected_; }

  enum class WriteResult { kWritten, kNotWritten };
  WriteResult Write(const char* text);

  // The value formatted with a printf-style format of at most one directive.
  void WriteNumber(const char* format, int32_t value);

 private:
  ActivityLog& log_;
  const platform::ConsoleAccess access_;
  const ConsoleEndpointFactory createEndpoint_;
  std::unique_ptr<platform::ConsoleEndpoint> endpoint_;  // none: no endpoint
  bool connected_ = false;
};
