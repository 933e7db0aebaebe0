/*
 * Keeps one console endpoint made by the injected factory, tracks whether a reader is attached,
 * and limits the log lines about readers coming and going. Open makes the endpoint or, on failure,
 * leaves retry_ pending so RetryWhenDue opens again later. Close drops the endpoint and clears
 * both the attachment and the retry. Probe sets connected_ on a write that succeeds; Write alone
 * never sets it, and clears it when the reader has gone.
 */
#include "console.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

Console::Console(EventLog& log, platform::Clock& clock, platform::ConsoleAccess access,
                 ConsoleEndpointFactory createEndpoint)
    : log_(log),
      clock_(clock),
      access_(std::move(access)),
      createEndpoint_(std::move(createEndpoint)) {}

void Console::Open() {
  if (endpoint_) return;
  platform::Result<std::unique_ptr<platform::ConsoleEndpoint>> made = createEndpoint_(access_);
  // On failure the reason is logged only when no retry is pending, so repeated failures leave one
  // line until an attempt succeeds.
  if (made)
    endpoint_ = *std::move(made);
  else if (!retry_.pending())
    log_.Log(made.error().reason);
  // Every attempt, made or failed, is reported to retry_ with the tick it happened at.
  retry_.Attempted(endpoint_ != nullptr, clock_.TickCount());
}

void Console::RetryWhenDue() {
  if (retry_.Due(clock_.TickCount())) Open();
}

uint32_t Console::MsUntilRetry() const { return retry_.MsUntil(clock_.TickCount()); }

void Console::Close() {
  endpoint_.reset();
  connected_ = false;
  // Clearing the schedule means that a failure after the next Open is logged again.
  retry_.Clear();
}

bool Console::Probe() {
  if (connected_) return false;
  if (Write("\n") != WriteResult::kWritten) return false;
  connected_ = true;
  LogAttachment("console connected newly");
  return true;
}

Console::WriteResult Console::Write(const char* text) {
  if (!endpoint_) return WriteResult::kNotWritten;
  platform::ConsoleWrite result = endpoint_->Write(text, static_cast<uint32_t>(std::strlen(text)));
  if (result == platform::ConsoleWrite::kWritten) return WriteResult::kWritten;
  if (result == platform::ConsoleWrite::kReaderGone) {
    // The endpoint already waits for the next reader.
    LogAttachment("console disconnected");
    connected_ = false;
  }
  // Failures other than a gone reader leave connected_ as it was.
  return WriteResult::kNotWritten;
}

void Console::LogAttachment(const char* line) {
  MinuteBudget::Decision decision = attachLines_.Line(clock_.TickCount());
  if (decision.unloggedBefore) {
    std::string more = std::to_string(decision.unloggedBefore) + " more times in the last minute";
    log_.Log("console connected or disconnected " + more);
  }
  if (decision.log) log_.Log(line);
}

void Console::WriteNumber(const char* format, int32_t value) {
  // The first call only measures: "%d" with -42 gives 3. A negative length means the format
  // failed, and nothing is written.
  int length = std::snprintf(nullptr, 0, format, value);
  if (length < 0) return;
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  Write(text.c_str());
}
