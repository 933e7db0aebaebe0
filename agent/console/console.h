#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/event_log.h"
#include "common/tick_schedule.h"
#include "minute_budget.h"
#include "platform/clock.h"
#include "platform/console_endpoint.h"

// Where endpoints come from; tests give their own. The reason of a failure is
// the text the log gives.
using ConsoleEndpointFactory =
    std::function<platform::Result<std::unique_ptr<platform::ConsoleEndpoint>>(
        const platform::ConsoleAccess&)>;

// An endpoint that could not be made is tried again this often.
inline constexpr uint32_t kConsoleRetryMs = 60000;

// Readers that attach and leave in a loop must not fill the log: so many
// "connected" and "disconnected" lines a minute, the rest counted.
inline constexpr uint32_t kAttachLinesPerMinute = 10;

// The agent's console stream. One reader at a time; the agent finds it by
// writing, and learns that it has gone when a write fails. Arrivals and
// departures are logged within kAttachLinesPerMinute, those left out told as
// "console connected or disconnected N more times in the last minute". The
// service thread alone uses it.
class Console {
 public:
  Console(EventLog& log, platform::Clock& clock, platform::ConsoleAccess access,
          ConsoleEndpointFactory createEndpoint = platform::CreateConsoleEndpoint);

  // Makes the endpoint unless it is there. It stays until Close, through all
  // the readers that come and go, so its port or pipe is never left for
  // another program to take. A failure is logged, once until the endpoint is
  // made, and tried again by RetryWhenDue kConsoleRetryMs later.
  void Open();

  // Opens once the time for the next attempt has come.
  void RetryWhenDue();

  // Until RetryWhenDue would try again; UINT32_MAX while nothing waits to be tried.
  uint32_t MsUntilRetry() const;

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
  void LogAttachment(const char* line);

  EventLog& log_;
  platform::Clock& clock_;
  const platform::ConsoleAccess access_;
  const ConsoleEndpointFactory createEndpoint_;
  std::unique_ptr<platform::ConsoleEndpoint> endpoint_;  // none: no endpoint
  bool connected_ = false;
  RetrySchedule retry_{kConsoleRetryMs};  // pending: the last attempt failed, and was logged
  MinuteBudget attachLines_{kAttachLinesPerMinute};
};
