#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_streams.h"

// Two files written in turn, each bounded by its limit.
struct LogFileEntry {
  uint32_t limit = 0;
  std::string path;
  std::unique_ptr<platform::FileStream> file;
  uint32_t count = 0;  // bytes handed to this file
};

struct LogFileSpec {
  uint32_t limit = 0;
  std::string path;
};

struct LogFileSet {
  int32_t current = 0;
  LogFileEntry entries[2];
};

enum class LogFilesOpened { kBoth, kOneNotCreated };

// Picks the file to continue in; tells whether a missing file could not be created.
LogFilesOpened LogFileSetOpen(platform::FileStreams& files, LogFileSet& set,
                              const LogFileSpec& spec0, const LogFileSpec& spec1);

void LogFileSetWrite(platform::FileStreams& files, LogFileSet& set, std::string_view bytes);

void LogFileSetClose(LogFileSet& set);

int32_t LogFileSetOther(const LogFileSet& set);
