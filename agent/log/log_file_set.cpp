/*
 * Keeps two log files that take turns. Writes go to the current file until the next write would
 * reach its limit; then the other file is truncated and becomes current. LogFileSetOpen picks
 * which file to continue in from the files' sizes and modification times.
 */
#include "log_file_set.h"

#include <optional>
#include <utility>

using platform::OpenMode;

LogFilesOpened LogFileSetOpen(platform::FileStreams& files, LogFileSet& set,
                              const LogFileSpec& spec0, const LogFileSpec& spec1) {
  LogFileSetClose(set);
  set.current = 0;
  bool failed = false;
  int64_t modified[2] = {0, 0};
  const LogFileSpec* specs[2] = {&spec0, &spec1};
  for (int i = 0; i < 2; ++i) {
    LogFileEntry& entry = set.entries[i];
    entry.limit = specs[i]->limit;
    entry.path = specs[i]->path;
    // When the full path cannot be had, the entry keeps the given path and is neither checked nor
    // created.
    std::optional<std::string> full = files.FullPath(specs[i]->path);
    if (!full) continue;
    entry.path = std::move(*full);
    if (!files.Exists(entry.path)) {
      // A missing file is created empty, and the stream that creates it is not kept.
      if (!files.Open(entry.path, OpenMode::kReplace)) {
        failed = true;
        continue;
      }
    }
    std::optional<platform::FileFacts> facts = files.Query(entry.path);
    entry.count = facts ? static_cast<uint32_t>(facts->size) : 0;
    if (facts) modified[i] = facts->modified;
    // The last non-empty file becomes current, and the next step prefers the other one if it is
    // newer and non-empty. For example, when both are non-empty and file 0 was modified later,
    // current ends as 0.
    if (entry.count != 0) set.current = i;
  }
  int32_t other = LogFileSetOther(set);
  if (modified[other] > modified[set.current] && set.entries[other].count != 0) set.current = other;
  return failed ? LogFilesOpened::kOneNotCreated : LogFilesOpened::kBoth;
}

void LogFileSetWrite(platform::FileStreams& files, LogFileSet& set, std::string_view bytes) {
  LogFileEntry* entry = &set.entries[set.current];
  // Counted wide, so a count near the top of 32 bits cannot wrap past the limit.
  if (uint64_t{entry->count} + bytes.size() >= entry->limit) {
    // Example: limit 4096, count 4000 and 100 bytes make 4100, so writing moves to the other file,
    // truncated. A write at or over the limit still goes whole into the fresh file.
    LogFileSetClose(set);
    set.current = LogFileSetOther(set);
    entry = &set.entries[set.current];
    entry->count = 0;
    entry->file = files.Open(entry->path, OpenMode::kReplace);
  }
  // A closed file, as after each log entry, is reopened here for appending.
  if (!entry->file) entry->file = files.Open(entry->path, OpenMode::kAppend);
  if (!entry->file) return;
  // Only the bytes the stream reports as written are counted.
  entry->count += static_cast<uint32_t>(entry->file->Write(bytes));
}

void LogFileSetClose(LogFileSet& set) {
  for (LogFileEntry& entry : set.entries) entry.file.reset();
}

int32_t LogFileSetOther(const LogFileSet& set) { return set.current == 0 ? 1 : 0; }
