#include "activity_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "agent/port/api_port.h"
#include "agent/service/file_helpers.h"
#include "log_buffer.h"
#include "log_file_set.h"

namespace {

struct ActivityLog {
  bool open = false;
  LogSettings settings;
  LogBuffer buffer;
  LogFileSet files;
  uint32_t previousTick = 0;
  platform::Clock* clock = nullptr;
  platform::FileStreams* streams = nullptr;
  std::recursive_mutex lock;
};

ActivityLog& Log() {
  static ActivityLog log;
  return log;
}

void LogWrite(ActivityLog& log, const char* text) {
  if (!text) return;
  if (text[0] == '%' && text[1] == 't') {
    platform::LocalTime local = log.clock->ToLocalTime(log.clock->Now());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "\n%4d-%02d-%02d %02d:%02d:%02d", local.year, local.month,
                  local.day, local.hour, local.minute, local.second);
    LogWrite(log, stamp);
    uint32_t tick = log.clock->TickCount();
    std::snprintf(stamp, sizeof stamp, " %4d", static_cast<int32_t>(tick - log.previousTick));
    log.previousTick = tick;
    LogWrite(log, stamp);
    text += 2;
  }
  size_t length = std::strlen(text);
  if (log.settings.logYes)
    LogFileSetWrite(*log.streams, log.files, text, static_cast<uint32_t>(length));
  LogBufferAppend(log.buffer, text, length);
}

}  // namespace

void LogInit(platform::Clock& clock, platform::FileStreams& files, platform::Registry& registry) {
  ActivityLog& log = Log();
  auto read = [&](const char* name, uint32_t defaultValue) {
    return ReadRegistryDword(registry, platform::RegistryRoot::LocalMachine, kAgentSettingsKey,
                             name, defaultValue);
  };
  log.settings.payloadDumpYes = read("log_payload_dump_yes", 0);
  log.settings.logYes = read("log_yes", 1);
  log.settings.sizeLimit = std::max(read("log_size_limit", 500000), kLogSizeLimitFloor);
  log.clock = &clock;
  log.streams = &files;
  if (log.settings.logYes) {
    LogFileSetInit(log.files, true);
    LogFileSpec spec0{log.settings.sizeLimit, {}};
    LogFileSpec spec1{log.settings.sizeLimit, {}};
    ModulePathToBuffer(spec0.path, sizeof spec0.path, kLogFileName1);
    ModulePathToBuffer(spec1.path, sizeof spec1.path, kLogFileName2);
    LogFileSetOpen(files, log.files, spec0, spec1);
  }
  log.buffer.readPosition = log.buffer.writePosition = 0;
  log.previousTick = 0;
  log.open = true;
}

void LogTerm() {
  ActivityLog& log = Log();
  std::lock_guard guard(log.lock);
  if (log.open && log.settings.logYes) LogFileSetClose(*log.streams, log.files);
  log.open = false;
}

void LogEvent(const char* text, const char* second) {
  ActivityLog& log = Log();
  std::lock_guard guard(log.lock);
  if (!log.open) return;
  LogWrite(log, text);
  LogWrite(log, second);
  ApiPortSignal();
  if (log.settings.logYes) LogFileSetClose(*log.streams, log.files);
}

void LogEventNumber(const char* text, int32_t number) {
  char digits[20];
  std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
  LogEvent(text, digits);
}

void LogRead(char* area, size_t capacity) {
  ActivityLog& log = Log();
  std::lock_guard guard(log.lock);
  if (LogBufferRead(log.buffer, area, capacity)) ApiPortSignal();
}

const LogSettings& CurrentLogSettings() { return Log().settings; }
