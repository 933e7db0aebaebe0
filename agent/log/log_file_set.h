#pragma once

#include <cstdint>

#include "platform/file_streams.h"

// Two files written in turn, each bounded by its limit.
struct LogFileEntry {
  uint32_t limit = 0;
  char path[260] = {};
  platform::FileStreams::Stream file = nullptr;
  uint32_t count = 0;  // bytes handed to this file
};

struct LogFileSpec {
  uint32_t limit = 0;
  char path[260] = {};
};

struct LogFileSet {
  char createMode[30] = {};
  char appendMode[30] = {};
  int32_t current = 0;
  LogFileEntry entries[2];
};

void LogFileSetInit(LogFileSet& set, bool text);

enum class LogFilesOpened { kBoth, kOneNotCreated };

// Picks the file to continue in; tells whether a missing file could not be created.
LogFilesOpened LogFileSetOpen(platform::FileStreams& files, LogFileSet& set,
                              const LogFileSpec& spec0, const LogFileSpec& spec1);

void LogFileSetWrite(platform::FileStreams& files, LogFileSet& set, const char* bytes,
                     uint32_t length);

void LogFileSetClose(platform::FileStreams& files, LogFileSet& set);

int32_t LogFileSetOther(const LogFileSet& set);
