/*
 * Reads the logging settings and keeps the agent's log. Each entry gets a date-time stamp and the
 * milliseconds since the previous entry. It then goes to the two-file LogFileSet when logging is
 * on, and always to the in-memory LogBuffer that the request port reads. Every public method takes
 * the recursive lock, and the listener is called under it whenever unread text waits.
 */
#include "activity_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "agent/settings/registry_settings.h"

LogSettings ReadLogSettings(platform::Registry& registry) {
  LogSettings settings;
  // The first to read the settings tells, once the log is open, when none could be used.
  if (std::string unusable = registry.Unusable(); !unusable.empty())
    settings.ignored.push_back(std::move(unusable));
  // Each unusable number is noted and its default returned, so that a line about it is logged once
  // the log opens.
  auto read = [&](const char* name, uint32_t defaultValue) {
    bool unusable = false;
    uint32_t value = ReadRegistryDword(registry, kAgentSettingsKey, name, defaultValue, &unusable);
    if (unusable)
      settings.ignored.push_back(
          NumberSettingIgnored(name, std::to_string(defaultValue) + " is used"));
    return value;
  };
  settings.payloadDumpYes = read("log_payload_dump_yes", 0);
  settings.logYes = read("log_yes", 1);
  // The clamp applies after reading: a limit of 100 becomes 4096.
  settings.sizeLimit =
      std::clamp(read("log_size_limit", 500000), kLogSizeLimitFloor, kLogSizeLimitCeiling);
  return settings;
}

ActivityLog::ActivityLog(platform::Clock& clock, platform::FileStreams& files,
                         const LogSettings& settings, const ProgramFolder& folder)
    : clock_(clock), streams_(files), settings_(settings) {
  if (settings_.logYes) {
    LogFileSetOpen(files, files_, {settings_.sizeLimit, folder.Path(kLogFileName1)},
                   {settings_.sizeLimit, folder.Path(kLogFileName2)});
  }
  // The ignored-setting lines are the first entries, written after the files are open.
  for (const std::string& line : settings_.ignored) Log(line);
}

ActivityLog::~ActivityLog() { Close(); }

void ActivityLog::Close() {
  std::lock_guard guard(lock_);
  if (open_ && settings_.logYes) LogFileSetClose(files_);
  open_ = false;
}

void ActivityLog::Write(std::string_view text) {
  if (settings_.logYes) LogFileSetWrite(streams_, files_, text);
  LogBufferAppend(buffer_, text.data(), text.size());
}

void ActivityLog::Log(std::string_view text) {
  // A NUL would end the request port's reply early: the entry ends there.
  text = text.substr(0, text.find('\0'));
  std::lock_guard guard(lock_);
  if (!open_) return;
  platform::LocalTime local = clock_.ToLocalTime(clock_.Now());
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "\n%4d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                local.day, local.hour, local.minute, local.second);
  Write(stamp);
  uint32_t tick = clock_.TickCount();
  // The unsigned difference stays right across the tick counter's wrap. Because previousTick_
  // starts at 0, the first entry shows the tick count itself.
  std::snprintf(stamp, sizeof stamp, " %4d", static_cast<int32_t>(tick - previousTick_));
  previousTick_ = tick;
  Write(stamp);
  Write(" " + std::string(text));
  // This is called with the lock held. The lock is recursive, so a listener on this thread can
  // call Read.
  if (textWaiting_) textWaiting_();
  // The files are closed after each entry, and the next write reopens the current one for
  // appending.
  if (settings_.logYes) LogFileSetClose(files_);
}

void ActivityLog::Read(char* area, size_t capacity) {
  std::lock_guard guard(lock_);
  // The listener is told again while text remains after this read.
  if (LogBufferRead(buffer_, area, capacity) && textWaiting_) textWaiting_();
}

void ActivityLog::OnTextWaiting(std::function<void()> listener) {
  std::lock_guard guard(lock_);
  textWaiting_ = std::move(listener);
}
