#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"
#include "platform/file_streams.h"
#include "platform/registry.h"

struct LogSettings {
  uint32_t payloadDumpYes = 0;  // held only; nothing acts on it
  uint32_t logYes = 1;
  uint32_t sizeLimit = 500000;
};

// A smaller "log_size_limit" is raised to this, so that each file holds some
// dozens of entries instead of moving files on every one.
inline constexpr uint32_t kLogSizeLimitFloor = 4096;

inline constexpr const char* kAgentSettingsKey = "SOFTWARE\\Halvarden\\Quorvel\\agent";
inline constexpr const char* kLogFileName1 = "QuorvelAgent.1.log";
inline constexpr const char* kLogFileName2 = "QuorvelAgent.2.log";

// Once, before any entry and before a second thread exists.
void LogInit(platform::Clock& clock, platform::FileStreams& files, platform::Registry& registry);

// Once, after the last entry; entries made later are dropped.
void LogTerm();

// One entry: a text that begins with "%t" gets the date, time and the
// milliseconds since the previous stamp in place of it. Either text may be null.
void LogEvent(const char* text, const char* second = nullptr);
void LogEventNumber(const char* text, int32_t number);

// For the request port: moves at most capacity - 1 bytes of unread text.
void LogRead(char* area, size_t capacity);

const LogSettings& CurrentLogSettings();
