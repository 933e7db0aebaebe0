#include "log_file_set.h"

#include <cstring>

namespace {

void CopyText(char* destination, size_t size, const char* text) {
  size_t length = 0;
  while (length < size - 1 && text[length]) ++length;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

}  // namespace

void LogFileSetInit(LogFileSet& set, bool text) {
  CopyText(set.createMode, sizeof set.createMode, text ? "wt" : "wb");
  CopyText(set.appendMode, sizeof set.appendMode, text ? "at" : "ab");
  for (LogFileEntry& entry : set.entries) {
    entry.file = nullptr;
    entry.path[0] = '\0';
    entry.count = 0;
  }
}

LogFilesOpened LogFileSetOpen(platform::FileStreams& files, LogFileSet& set,
                              const LogFileSpec& spec0, const LogFileSpec& spec1) {
  LogFileSetClose(files, set);
  set.current = 0;
  bool failed = false;
  int64_t modified[2] = {0, 0};
  const LogFileSpec* specs[2] = {&spec0, &spec1};
  for (int i = 0; i < 2; ++i) {
    LogFileEntry& entry = set.entries[i];
    entry.limit = specs[i]->limit;
    CopyText(entry.path, sizeof entry.path, specs[i]->path);
    if (!files.FullPath(specs[i]->path, entry.path, sizeof entry.path) || !entry.path[0]) continue;
    if (!files.Exists(entry.path)) {
      platform::FileStreams::Stream created = files.Open(entry.path, set.createMode);
      if (!created) {
        failed = true;
        continue;
      }
      files.Close(created);
    }
    uint64_t size = 0;
    entry.count = files.Query(entry.path, &size, &modified[i]) ? static_cast<uint32_t>(size) : 0;
    if (entry.count != 0) set.current = i;
  }
  int32_t other = LogFileSetOther(set);
  if (modified[other] > modified[set.current] && set.entries[other].count != 0) set.current = other;
  return failed ? LogFilesOpened::kOneNotCreated : LogFilesOpened::kBoth;
}

void LogFileSetWrite(platform::FileStreams& files, LogFileSet& set, const char* bytes,
                     uint32_t length) {
  LogFileEntry* entry = &set.entries[set.current];
  // Counted wide, so a count near the top of 32 bits cannot wrap past the limit.
  if (uint64_t{entry->count} + length >= entry->limit) {
    LogFileSetClose(files, set);
    set.current = LogFileSetOther(set);
    entry = &set.entries[set.current];
    entry->count = 0;
    entry->file = files.Open(entry->path, set.createMode);
  }
  if (!entry->file) entry->file = files.Open(entry->path, set.appendMode);
  if (!entry->file) return;
  entry->count += static_cast<uint32_t>(files.Write(entry->file, bytes, length));
}

void LogFileSetClose(platform::FileStreams& files, LogFileSet& set) {
  for (LogFileEntry& entry : set.entries) {
    if (entry.file) files.Close(entry.file);
    entry.file = nullptr;
  }
}

int32_t LogFileSetOther(const LogFileSet& set) { return set.current == 0 ? 1 : 0; }
