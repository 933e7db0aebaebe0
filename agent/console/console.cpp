#include "console.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

Console::Console(ActivityLog& log, platform::ConsoleAccess access,
                 ConsoleEndpointFactory createEndpoint)
    : log_(log), access_(std::move(access)), createEndpoint_(std::move(createEndpoint)) {}

void Console::Create() {
  Close();
  endpoint_ = createEndpoint_(access_);
  if (!endpoint_) log_.Event("%t CreateNamedPipe error");
}

void Console::Close() {
  endpoint_.reset();
  connected_ = false;
}

bool Console::Probe() {
  if (connected_) return false;
  if (Write("\n") != WriteResult::kWritten) return false;
  connected_ = true;
  log_.Event("%t console connected newly");
  return true;
}

Console::WriteResult Console::Write(const char* text) {
  if (!endpoint_) return WriteResult::kNotWritten;
  platform::ConsoleWrite result = endpoint_->Write(text, static_cast<uint32_t>(std::strlen(text)));
  if (result == platform::ConsoleWrite::kWritten) return WriteResult::kWritten;
  if (result == platform::ConsoleWrite::kReaderGone) {
    log_.Event("%t console disconnected");
    Create();
  }
  return WriteResult::kNotWritten;
}

void Console::WriteNumber(const char* format, int32_t value) {
  int length = std::snprintf(nullptr, 0, format, value);
  if (length < 0) return;
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, value);
  Write(text.c_str());
}
